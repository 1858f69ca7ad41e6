// A keyboard layout as the bindings of --keybindings see it: which character
// each key of the main block types at the three levels that shortcuts and
// typists use. The platform's layout is opened behind this one header
// (keyboard_layout-xkb.cc, keyboard_layout-win32.cc).
#ifndef TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_H_
#define TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessilo {

// The modifiers held while a key is pressed: none, Shift, or AltGr (XKB's
// third level, Windows' Ctrl+Alt).
enum class ShiftLevel { kPlain, kShift, kAltGr };

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;

  // Returns the character that the key of the set-1 scan code `scan` (no E0)
  // types at `level` (a dead key: its spacing accent, `^`); nothing where it
  // types none or the layout lacks the level.
  virtual std::optional<char32_t> character(std::uint8_t scan, ShiftLevel level) const = 0;
};

// A layout name that the system does not know; what() is the whole line for
// the user: the name and how to list the known ones.
class UnknownLayout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the layout `name` ("de(nodeadkeys)" on Linux, "0000040C" on Windows),
// or the one in use. Throws UnknownLayout for a name that the system does not
// know, std::runtime_error when no layout can be read at all.
std::unique_ptr<KeyboardLayout> open_keyboard_layout(const std::optional<std::string>& name);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_H_
