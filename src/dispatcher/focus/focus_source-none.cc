// Platforms whose focus this build does not follow: every entry with `app`
// is left out.
#include "focus/focus_source.h"

namespace tessilo {

std::unique_ptr<FocusSource> make_focus_source() {
  return unknown_focus("this build follows the focused application only on X11, sway and Windows");
}

}  // namespace tessilo
