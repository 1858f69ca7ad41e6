// The focus on X11, followed on a connection of the source's own: where a
// window manager keeps _NET_ACTIVE_WINDOW on the root window (EWMH), its
// changes (PropertyNotify); without one, the focus events of every top-level
// window, which the root window's SubstructureNotify makes known as they are
// created. The application's names are the WM_CLASS of the window found,
// or of the first of its ancestors that has one (toolkits give the input
// focus to a child of the top-level window).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "focus/focus_backends.h"
#include "focus/focus_source.h"

namespace tessilo {
namespace {

// The source's connection; errors on it are expected: a window may be gone
// by the time its properties are read.
std::atomic<Display*> g_focus_display{nullptr};
XErrorHandler g_previous_handler = nullptr;

int ignore_own_errors(Display* display, XErrorEvent* error) {
  if (display == g_focus_display.load()) return 0;
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

// Deep enough for any toolkit's nesting; a loop in a broken tree ends here.
constexpr int MAX_ANCESTORS = 64;

// A window manager may clear _NET_ACTIVE_WINDOW as one window loses the focus
// and set it for the next a moment later (openbox does): no application is
// reported only once the focus has stayed so this long.
constexpr int NO_FOCUS_SETTLE_MS = 50;

class X11FocusSource : public FocusSource {
 public:
  ~X11FocusSource() override {
    if (thread_.joinable()) {
      const char stop = 0;
      [[maybe_unused]] ssize_t written = write(stop_pipe_[1], &stop, 1);
      thread_.join();
    }
    if (display_) {
      g_focus_display.store(nullptr);
      XCloseDisplay(display_);
    }
    for (int fd : stop_pipe_) {
      if (fd >= 0) close(fd);
    }
  }

  std::optional<std::string> start(Report report) override {
    XInitThreads();  // the key path may use Xlib on another thread
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      const char* name = std::getenv("DISPLAY");
      return std::string("the X display ") + (name ? name : "") + " cannot be opened";
    }
    if (pipe(stop_pipe_) != 0) return std::string("no pipe to stop the focus watch");
    g_focus_display.store(display_);
    XErrorHandler previous = XSetErrorHandler(ignore_own_errors);
    if (previous != ignore_own_errors) g_previous_handler = previous;
    root_ = DefaultRootWindow(display_);
    active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display_, root_, PropertyChangeMask | SubstructureNotifyMask);
    watch_top_levels();
    report_ = std::move(report);
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
  }

 private:
  void watch_top_levels() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) XSelectInput(display_, children[i], FocusChangeMask);
    if (children) XFree(children);
  }

  void run() {
    pollfd polled[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    bool pending = true;   // the focus may have moved since it was reported
    bool settled = false;  // no application, for NO_FOCUS_SETTLE_MS
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        pending = take(event) || pending;
      }
      int timeout = -1;
      if (pending) {
        AppFocus now = focus_now();
        const bool had_one = reported_ && !reported_->names.empty();
        if (now.names.empty() && had_one && !settled) {
          timeout = NO_FOCUS_SETTLE_MS;
        } else {
          publish(std::move(now));
          pending = false;
          settled = false;
        }
      }
      // The round trips of focus_now() read whatever came meanwhile into
      // Xlib's queue, where poll() cannot see it: no waiting then.
      const bool queued = XEventsQueued(display_, QueuedAlready) > 0;
      const int ready = poll(polled, 2, queued ? 0 : timeout);
      if (ready < 0 && errno != EINTR) return;
      if (ready == 0 && !queued) settled = true;
      if (polled[1].revents != 0) return;
      if ((polled[0].revents & (POLLERR | POLLHUP)) != 0) return;
    }
  }

  // Whether `event` may have moved the focus.
  bool take(const XEvent& event) {
    switch (event.type) {
      case PropertyNotify:
        return event.xproperty.window == root_ && event.xproperty.atom == active_window_;
      case FocusIn:
      case FocusOut:
        return true;
      case CreateNotify:
        if (event.xcreatewindow.parent == root_) {
          XSelectInput(display_, event.xcreatewindow.window, FocusChangeMask);
        }
        return false;
      case ReparentNotify:
        if (event.xreparent.parent == root_) {
          XSelectInput(display_, event.xreparent.window, FocusChangeMask);
        }
        return false;
      default:
        return false;
    }
  }

  // The window manager's active window, where it keeps one; else the input
  // focus. None and PointerRoot (the focus follows the pointer, which is not
  // followed) are no application.
  AppFocus focus_now() {
    Window focused = 0;
    if (auto active = active_window()) {
      focused = *active;
    } else {
      int revert = 0;
      XGetInputFocus(display_, &focused, &revert);
    }
    if (focused == None || focused == PointerRoot) return {};
    return names_from(focused);
  }

  std::optional<Window> active_window() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, root_, active_window_, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data);
    std::optional<Window> window;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1) {
      window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return window;
  }

  AppFocus names_from(Window window) {
    for (int depth = 0; depth < MAX_ANCESTORS && window != None && window != root_; ++depth) {
      XClassHint hint = {nullptr, nullptr};
      if (XGetClassHint(display_, window, &hint)) {
        AppFocus focus;
        for (char* name : {hint.res_name, hint.res_class}) {
          if (name && *name) focus.names.emplace_back(name);
          if (name) XFree(name);
        }
        return focus;
      }
      window = parent_of(window);
    }
    return {};
  }

  Window parent_of(Window window) {
    Window root = 0;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    return parent;
  }

  void publish(AppFocus focus) {
    if (reported_ && *reported_ == focus) return;
    reported_ = std::move(focus);
    report_(*reported_);
  }

  Display* display_ = nullptr;
  Window root_ = None;
  Atom active_window_ = None;
  int stop_pipe_[2] = {-1, -1};
  Report report_;
  std::optional<AppFocus> reported_;  // the source's thread only
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FocusSource> x11_focus_source() { return std::make_unique<X11FocusSource>(); }

}  // namespace tessilo
