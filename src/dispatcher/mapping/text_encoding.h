// The platform's default text encoding. The YAML reader takes UTF-8 (or
// UTF-16 after a byte-order mark); a mapping file saved in the platform's
// default encoding is converted to UTF-8 first, where that default is another
// one.
#ifndef TESSILO_DISPATCHER_MAPPING_TEXT_ENCODING_H_
#define TESSILO_DISPATCHER_MAPPING_TEXT_ENCODING_H_

#include <optional>
#include <string>
#include <string_view>

namespace tessilo {

// Returns `text`, which is not UTF-8, decoded from the platform's default
// encoding (Windows: the ANSI code page); nothing where that default is UTF-8
// itself, since the text then has no other reading.
std::optional<std::string> default_encoding_to_utf8(std::string_view text);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_TEXT_ENCODING_H_
