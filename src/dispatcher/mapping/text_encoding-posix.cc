// POSIX systems: the default text encoding is UTF-8 (a UTF-8 locale is
// assumed; the program reads files the same way whatever the locale says).
#include "mapping/text_encoding.h"

namespace tessilo {

std::optional<std::string> default_encoding_to_utf8(std::string_view) { return std::nullopt; }

}  // namespace tessilo
