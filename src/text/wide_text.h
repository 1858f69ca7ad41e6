// Windows speaks UTF-16 (wide text); the program speaks UTF-8. Built only for
// Windows (wide_text-win32.cc).
#ifndef TESSILO_TEXT_WIDE_TEXT_H_
#define TESSILO_TEXT_WIDE_TEXT_H_

#include <string>
#include <string_view>

namespace tessilo {

// Returns `text` converted from UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace tessilo

#endif  // TESSILO_TEXT_WIDE_TEXT_H_
