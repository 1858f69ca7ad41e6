// Windows has no layout reader yet: the mode says so.
#include "keyboard_layout.h"

namespace tessilo {

std::unique_ptr<KeyboardLayout> open_keyboard_layout(const std::optional<std::string>&) {
  throw std::runtime_error("--keybindings is not available on Windows yet");
}

}  // namespace tessilo
