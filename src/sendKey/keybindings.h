// Key names to scan codes, through the key bindings file keybindings.json.
#ifndef TESSILO_SENDKEY_KEYBINDINGS_H_
#define TESSILO_SENDKEY_KEYBINDINGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sendKey {

// A scan code as the bindings file writes it. Texts with more digits than 64
// bits hold are reduced modulo 2^64 (two's complement), which keeps the low
// 16 bits that a keyboard event carries exact.
using ScanCode = std::int64_t;

// Why a key name could not be turned into a scan code; what() says what
// failed and names the file, the key name or the offending text.
class KeyBindingError : public std::runtime_error {
 public:
  // What failed: the file as a whole (it cannot be read, or holds no JSON
  // object with a "keybindings" object), so that every key name fails alike,
  // or the binding of this one key name.
  enum class Cause { kFile, kBinding };

  KeyBindingError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

// The most bytes that keybindings.json may hold.
inline constexpr std::size_t KEYBINDINGS_FILE_LIMIT = std::size_t{4} << 20;

// Reads keybindings.json from the current directory afresh (open, read whole,
// parse, close) and returns the scan code bound to `panel_key` under the
// top-level member "keybindings". Names compare exactly; when a name occurs
// twice in one object the last occurrence counts. A file that is not a
// regular one, or larger than KEYBINDINGS_FILE_LIMIT, is refused without
// waiting on it. Throws KeyBindingError.
ScanCode SetKeyboardConsts(std::string_view panel_key);

// Converts base-16 text: optional white space, an optional sign, an optional
// 0x/0X prefix, hexadecimal digits with single underscores between them (one
// may follow the prefix), optional white space. Returns nothing for text that
// breaks these rules. White space and digits are ASCII only.
std::optional<ScanCode> ParseBase16(std::string_view text);

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_KEYBINDINGS_H_
