// Linux: the source of the desktop session that the environment names.
#include <cstdlib>

#include "focus/focus_backends.h"
#include "focus/focus_source.h"

namespace tessilo {

std::unique_ptr<FocusSource> make_focus_source() {
  const char* swaysock = std::getenv("SWAYSOCK");
  const FocusDesktop desktop =
      focus_desktop(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), swaysock);
  if (auto reason = unknown_focus_reason(desktop)) return unknown_focus(std::move(*reason));
  if (desktop == FocusDesktop::kSway) return sway_focus_source(swaysock);
  return x11_focus_source();
}

}  // namespace tessilo
