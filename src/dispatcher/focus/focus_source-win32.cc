// Windows: the application of the foreground window (foreground_watch.h).
// Its reports run on the console's thread of window messages, the program's
// one such thread, which serves every window and hook.
#include "focus/focus_source.h"
#include "focus/foreground_watch.h"

namespace tessilo {
namespace {

class ForegroundFocusSource : public FocusSource {
 public:
  std::optional<std::string> start(Report report) override {
    std::string why_not;
    watch_ = ForegroundWatch::open(
        [report](const std::optional<std::string>& app) {
          report(app ? AppFocus{{*app}} : AppFocus{});
        },
        why_not);
    if (watch_) return std::nullopt;
    return "the foreground window cannot be followed (" + why_not + ")";
  }

 private:
  std::unique_ptr<ForegroundWatch> watch_;
};

}  // namespace

std::unique_ptr<FocusSource> make_focus_source() {
  return std::make_unique<ForegroundFocusSource>();
}

}  // namespace tessilo
