// sway and the compositors that speak its IPC: the focused view's app_id, or
// the X11 class of an XWayland window (sway_focus.h).
#include "focus/focus_backends.h"
#include "focus/sway_focus.h"

namespace tessilo {
namespace {

class SwayFocusSource : public FocusSource {
 public:
  explicit SwayFocusSource(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  std::optional<std::string> start(Report report) override {
    std::string why_not;
    watch_ = SwayFocusWatch::open(
        socket_path_, [report](const sway::AppNames& names) { report(AppFocus{names}); }, why_not);
    if (watch_) return std::nullopt;
    return "sway's IPC socket " + socket_path_ + " cannot be reached (" + why_not + ")";
  }

 private:
  std::string socket_path_;
  std::unique_ptr<SwayFocusWatch> watch_;
};

}  // namespace

std::unique_ptr<FocusSource> sway_focus_source(std::string socket_path) {
  return std::make_unique<SwayFocusSource>(std::move(socket_path));
}

}  // namespace tessilo
