// The key bindings for a keyboard layout, by one rule that a user can predict:
// - each name of the example bindings that names a character (the letters,
//   the digits, `minus`, `equal`, `leftbracket`, `rightbracket`, `semicolon`,
//   `apostrophe`, `grave`, `backslash`, `comma`, `period`, `slash`) is bound
//   to the key of the main block that types that character at the lowest
//   level (plain, else Shift, else AltGr; of two keys at one level the lower
//   scan code); a character that the layout does not type is left out;
// - a layout that types no letter a to z without modifiers (Cyrillic, Greek,
//   Hebrew, ...) keeps the letters at their places in the example, since
//   shortcuts there follow the places of the keys;
// - every other name of the example (Escape, the function keys, the
//   modifiers, the navigation block, the keypad, the media keys, space)
//   keeps its code;
// - each character that a key of the main block types without modifiers is
//   a name of its own (`é`, `ß`, `<`; a dead key by the spacing form of its
//   accent, `^`), white space excepted, unless the name is bound already;
// - the key 0x56 (between left Shift and Z on ISO keyboards) is also
//   `intlbackslash`.
// The example's names come first, in its order, then the layout's own names
// by scan code.
#ifndef TESSILO_DISPATCHER_LAYOUT_LAYOUT_BINDINGS_H_
#define TESSILO_DISPATCHER_LAYOUT_LAYOUT_BINDINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "layout/keyboard_layout.h"

namespace tessilo {

struct KeyBinding {
  std::string name;  // UTF-8
  std::string code;  // base 16 in upper case, as the bindings file writes it
  bool operator==(const KeyBinding&) const = default;
};

// Returns the bindings file that ships with the program, for the US layout.
std::string_view example_keybindings();

// Returns the bindings for `layout` by the rule above, from `example` (a
// bindings file's text: the names, their order, the codes that stay). Throws
// std::runtime_error for an example that is not a bindings file.
std::vector<KeyBinding> layout_bindings(const KeyboardLayout& layout, std::string_view example);

// Returns `bindings` as a bindings file in the example's form (one member a
// line, UTF-8 without a byte-order mark).
std::string keybindings_json(const std::vector<KeyBinding>& bindings);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LAYOUT_LAYOUT_BINDINGS_H_
