// key_window: an X window that takes the keyboard focus and reports every key
// event it receives, for tests and the demo.
//
//   key_window [--class INSTANCE,CLASS]
// --class sets the window's WM_CLASS (by default "key_window", "KeyWindow").
// SIGUSR1 makes the window take the focus again: through the window manager
// where one keeps _NET_ACTIVE_WINDOW (EWMH's activation request, as a pager
// sends it), else with XSetInputFocus.
//
// Standard output, one line per event, flushed at once:
//   ready 0x<window id>          mapped and focused; keys may come
//   press <keycode> <keysym>     e.g. "press 38 a", "press 50 Shift_L"
//   release <keycode> <keysym>
//   focus in | focus out         the focus changed after "ready"
//   typed <text>                 on SIGTERM or SIGINT, just before exiting 0
// The keysym is the one the key yields with the modifiers of the moment. The
// window shows the typed text, large: printable characters as they are, other
// keys (modifiers aside) as their names in brackets, e.g. "Hi[Up]".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tests/support/end_signal_pipe.h"

namespace {

// The read end of the end signals' pipe.
int signal_fd = -1;
// The pipe that SIGUSR1 writes to: take the focus.
int focus_pipe[2] = {-1, -1};

void OnFocusSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(focus_pipe[1], &byte, 1);
}

// Whether a window manager that keeps _NET_ACTIVE_WINDOW runs: it names its
// check window on the root.
bool ManagerKeepsActiveWindow(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return count == 1;
}

// A focus set while a window manager reparents the window fails (BadMatch):
// said, and not fatal.
int ReportError(Display* display, XErrorEvent* error) {
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "key_window: X error: %s\n", text);
  return 0;
}

void TakeFocus(Display* display, Window window) {
  if (ManagerKeepsActiveWindow(display)) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;  // from a pager: the user asked for it
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  XFlush(display);
}

constexpr unsigned WIDTH = 800;
constexpr unsigned HEIGHT = 200;
constexpr int SCALE = 4;  // the server's built-in font is small; draw it enlarged
constexpr int MARGIN = 16;

struct View {
  Display* display;
  Window window;
  GC gc;
  XFontStruct* font;
  unsigned long black;
  unsigned long white;
};

// Draws `text` with the server's font into a pixmap and copies it to the
// window pixel by pixel, each pixel as a SCALE x SCALE square.
void DrawScaled(const View& w, const std::string& text, int x, int y) {
  if (text.empty()) return;
  const int ascent = w.font->ascent;
  const int height = ascent + w.font->descent;
  const int width = XTextWidth(w.font, text.data(), static_cast<int>(text.size()));
  const int depth = DefaultDepth(w.display, DefaultScreen(w.display));
  Pixmap pixmap = XCreatePixmap(w.display, w.window, width, height, depth);
  XSetForeground(w.display, w.gc, w.white);
  XFillRectangle(w.display, pixmap, w.gc, 0, 0, width, height);
  XSetForeground(w.display, w.gc, w.black);
  XDrawString(w.display, pixmap, w.gc, 0, ascent, text.data(), static_cast<int>(text.size()));
  XImage* image = XGetImage(w.display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      if (XGetPixel(image, px, py) != w.white) {
        XFillRectangle(w.display, w.window, w.gc, x + px * SCALE, y + py * SCALE, SCALE, SCALE);
      }
    }
  }
  XDestroyImage(image);
  XFreePixmap(w.display, pixmap);
}

void Redraw(const View& w, const std::string& typed) {
  XClearWindow(w.display, w.window);
  XSetForeground(w.display, w.gc, w.black);
  const char title[] = "key_window: keys typed into this window";
  XDrawString(w.display, w.window, w.gc, MARGIN, MARGIN + w.font->ascent, title, sizeof title - 1);
  // Only the tail fits; keep what was typed last.
  const std::size_t fits =
      (WIDTH - 2 * MARGIN) / (SCALE * static_cast<unsigned>(w.font->max_bounds.width));
  const std::string shown = typed.size() > fits ? typed.substr(typed.size() - fits) : typed;
  DrawScaled(w, shown, MARGIN, HEIGHT / 2 - SCALE * w.font->ascent / 2);
  XFlush(w.display);
}

bool IsModifier(KeySym keysym) { return IsModifierKey(keysym) || keysym == XK_Mode_switch; }

// Reports one key event and returns what it adds to the typed text.
std::string Report(XKeyEvent& event) {
  char chars[32];
  KeySym keysym = NoSymbol;
  const int count = XLookupString(&event, chars, sizeof chars, &keysym, nullptr);
  const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
  std::printf("%s %u %s\n", event.type == KeyPress ? "press" : "release", event.keycode,
              name ? name : "NoSymbol");
  std::fflush(stdout);
  if (event.type != KeyPress) return "";
  if (count == 1 && chars[0] >= 0x20 && chars[0] < 0x7f) return std::string(chars, 1);
  if (IsModifier(keysym)) return "";
  return std::string("[") + (name ? name : "?") + "]";
}

int Run(std::string instance, std::string app_class) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "key_window: cannot open display '%s'\n", XDisplayName(nullptr));
    return 1;
  }
  XSetErrorHandler(ReportError);
  const int screen = DefaultScreen(display);
  View w{display, 0, nullptr, nullptr, BlackPixel(display, screen), WhitePixel(display, screen)};
  w.window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, WIDTH, HEIGHT, 0,
                                 w.black, w.white);
  XStoreName(display, w.window, "key_window");
  XClassHint hint = {instance.data(), app_class.data()};
  XSetClassHint(display, w.window, &hint);
  XSelectInput(
      display, w.window,
      KeyPressMask | KeyReleaseMask | ExposureMask | FocusChangeMask | StructureNotifyMask);
  w.gc = XCreateGC(display, w.window, 0, nullptr);
  w.font = XLoadQueryFont(display, "fixed");
  if (!w.font) {
    std::fprintf(stderr, "key_window: the server has no font 'fixed'\n");
    return 1;
  }
  XSetFont(display, w.gc, w.font->fid);
  XMapRaised(display, w.window);

  std::string typed;
  bool ready = false;
  pollfd fds[3] = {
      {ConnectionNumber(display), POLLIN, 0}, {signal_fd, POLLIN, 0}, {focus_pipe[0], POLLIN, 0}};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      switch (event.type) {
        case MapNotify:
          // Without a window manager nobody else gives the window the focus;
          // one that runs gives it on request.
          TakeFocus(display, w.window);
          break;
        case FocusIn:
        case FocusOut:
          if (event.xfocus.mode != NotifyNormal && event.xfocus.mode != NotifyWhileGrabbed) break;
          if (!ready && event.type == FocusIn) {
            ready = true;
            std::printf("ready 0x%lx\n", w.window);
          } else if (ready) {
            std::printf("focus %s\n", event.type == FocusIn ? "in" : "out");
          }
          std::fflush(stdout);
          break;
        case Expose:
          if (event.xexpose.count == 0) Redraw(w, typed);
          break;
        case KeyPress:
        case KeyRelease: {
          const std::string added = Report(event.xkey);
          if (!added.empty()) {
            typed += added;
            Redraw(w, typed);
          }
          break;
        }
        default:
          break;
      }
    }
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) break;
    if (fds[2].revents & POLLIN) {
      char byte;
      [[maybe_unused]] ssize_t ignored = read(focus_pipe[0], &byte, 1);
      TakeFocus(display, w.window);
    }
  }
  std::printf("typed %s\n", typed.c_str());
  std::fflush(stdout);
  XFreeFont(display, w.font);
  XFreeGC(display, w.gc);
  XDestroyWindow(display, w.window);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string instance = "key_window";
  std::string app_class = "KeyWindow";
  if (argc == 3 && std::strcmp(argv[1], "--class") == 0 && std::strchr(argv[2], ',')) {
    const std::string both = argv[2];
    instance = both.substr(0, both.find(','));
    app_class = both.substr(both.find(',') + 1);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: key_window [--class INSTANCE,CLASS]\n");
    return 2;
  }
  signal_fd = tessilo::testing::end_signal_pipe();
  if (signal_fd < 0 || pipe(focus_pipe) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnFocusSignal;
  sigaction(SIGUSR1, &action, nullptr);
  return Run(std::move(instance), std::move(app_class));
}
