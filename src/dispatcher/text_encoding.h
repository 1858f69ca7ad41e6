// The text encodings of the mapping file. The YAML reader takes UTF-8 (or
// UTF-16 after a byte-order mark); a file saved in the platform's default
// encoding is converted to UTF-8 first, where that default is another one.
#ifndef TESSILO_DISPATCHER_TEXT_ENCODING_H_
#define TESSILO_DISPATCHER_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessilo {

// The byte offset of the first sequence in `text` that is not UTF-8 (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code
// point beyond U+10FFFF); nothing when the whole text is UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// True when `text` starts with a UTF-16 byte-order mark, either byte order.
bool starts_with_utf16_mark(std::string_view text);

// Where a byte offset lies in a text, counted from 1 as the YAML reader counts
// it: lines end at LF, CR LF or a lone CR; columns count characters (UTF-8, or
// UTF-16 units after a UTF-16 byte-order mark); a byte-order mark takes no
// column.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};
TextPosition text_position(std::string_view text, std::size_t offset);

// `text`, which is not UTF-8, decoded from the platform's default text
// encoding into UTF-8: on Windows the ANSI code page (GetACP). Nothing where
// that default is UTF-8 itself (other systems, Windows set to UTF-8), since
// the text then has no other reading.
std::optional<std::string> default_encoding_to_utf8(std::string_view text);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_TEXT_ENCODING_H_
