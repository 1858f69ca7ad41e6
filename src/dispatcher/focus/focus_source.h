// Which application has the keyboard focus, followed by the events of the
// desktop session. One back end per session (focus_source-x11.cc and
// focus_source-sway.cc, chosen by focus_source-linux.cc; focus_source-win32.cc;
// focus_source-none.cc elsewhere), chosen once at start.
#ifndef TESSILO_DISPATCHER_FOCUS_FOCUS_SOURCE_H_
#define TESSILO_DISPATCHER_FOCUS_FOCUS_SOURCE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessilo {

// The application that has the keyboard focus, by the names the platform
// gives it. X11: the two strings of WM_CLASS (instance, then class) of the
// focused top-level window; sway: the focused view's app_id, or an XWayland
// window's class; Windows: the foreground window's program file without
// ".exe". No names: no application has the focus (the root window, the
// desktop, an empty workspace).
struct AppFocus {
  std::vector<std::string> names;

  friend bool operator==(const AppFocus&, const AppFocus&) = default;
};

// The names that differ from the ones before them other than in the case of
// ASCII letters, in order: "xterm" of "xterm" and "XTerm".
std::vector<std::string> distinct_names(const AppFocus& focus);

// "reaper", "Navigator (firefox)": the first of the distinct names, and the
// others in parentheses; "no application" for none.
std::string shown_focus(const AppFocus& focus);

class FocusSource {
 public:
  // Runs on the source's own thread: once with the focus as it is at the
  // start, then once for each change of it.
  using Report = std::function<void(const AppFocus& focus)>;

  // Stops following: once it returns, `report` runs no more.
  virtual ~FocusSource() = default;

  // Starts following on a thread that the end signals do not reach (see
  // console::InterruptCatcher). Nothing when it follows; else why the focus
  // cannot be known here, and `report` never runs. Call it once.
  virtual std::optional<std::string> start(Report report) = 0;
};

// A run's one focus source, telling each of its listeners of every report.
class FocusFeed {
 public:
  explicit FocusFeed(std::unique_ptr<FocusSource> source) : source_(std::move(source)) {}
  // Stops the source before the listeners go.
  ~FocusFeed() { source_.reset(); }

  // Adds `listener`, told on the source's thread; before start().
  void listen(FocusSource::Report listener) { listeners_.push_back(std::move(listener)); }

  // Starts the source at the first call, as FocusSource::start(); a later
  // call starts nothing and gives the first one's answer.
  std::optional<std::string> start();

 private:
  std::unique_ptr<FocusSource> source_;
  std::vector<FocusSource::Report> listeners_;
  std::optional<std::optional<std::string>> started_;  // the first start()'s answer
};

// The desktop session the program runs in, as far as the focus goes: read
// from DISPLAY, WAYLAND_DISPLAY and SWAYSOCK (an unset or empty variable is
// absent).
enum class FocusDesktop {
  kX11,           // DISPLAY without WAYLAND_DISPLAY
  kSway,          // SWAYSOCK: sway, or a compositor that speaks its IPC
  kOtherWayland,  // WAYLAND_DISPLAY without SWAYSOCK (GNOME, KDE, ...)
  kNone,          // neither: a console, a service
};
FocusDesktop focus_desktop(const char* display, const char* wayland_display, const char* swaysock);

// Why the focus cannot be known in `desktop`, where this build cannot follow
// it; nothing for a desktop that it follows.
std::optional<std::string> unknown_focus_reason(FocusDesktop desktop);

// The source for the session the program runs in (focus_desktop() of the
// environment), not started yet: making it costs nothing.
std::unique_ptr<FocusSource> make_focus_source();

// A source whose start() gives `reason`.
std::unique_ptr<FocusSource> unknown_focus(std::string reason);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_FOCUS_FOCUS_SOURCE_H_
