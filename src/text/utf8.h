// Checks of UTF-8 text and of byte-order marks, and where a byte offset lies
// in a text, shared by the readers of the mapping file and of keybindings.json.
#ifndef TESSILO_TEXT_UTF8_H_
#define TESSILO_TEXT_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessilo {

inline constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

// Returns the byte offset of the first sequence that is not UTF-8 (stray,
// truncated, overlong, a surrogate, beyond U+10FFFF); nothing for UTF-8 text.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Returns `code_point` (at most U+10FFFF, no surrogate) as UTF-8.
std::string utf8_of(char32_t code_point);

// Returns true if `text` starts with a UTF-16 byte-order mark, either order.
bool starts_with_utf16_mark(std::string_view text);

// Returns true if `text` starts with a UTF-32 byte-order mark, either order
// (the little-endian one begins as UTF-16's does).
inline bool starts_with_utf32_mark(std::string_view text) {
  using namespace std::string_view_literals;
  return text.starts_with("\xFF\xFE\0\0"sv) || text.starts_with("\0\0\xFE\xFF"sv);
}

// Returns true if `text` starts with the UTF-8 byte-order mark.
inline bool starts_with_utf8_mark(std::string_view text) { return text.starts_with(UTF8_MARK); }

// Where a byte offset lies, counted from 1 as the YAML reader counts: lines end
// at LF, CR LF or CR; columns count characters (UTF-16 units after a UTF-16
// mark), and a byte-order mark takes none.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};
TextPosition text_position(std::string_view text, std::size_t offset);

}  // namespace tessilo

#endif  // TESSILO_TEXT_UTF8_H_
