// Small text helpers shared by the mapping loader and the handler.
#ifndef TESSILO_DISPATCHER_TEXT_H_
#define TESSILO_DISPATCHER_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace tessilo {

// Splits UTF-8 text at every run of white space: the ASCII white space and the
// Unicode space characters (no-break space, ideographic space, line and
// paragraph separators, ...). No empty pieces, none at all for blank text.
std::vector<std::string> split_words(std::string_view text);

// The text without white space (as split_words knows it) at either end.
std::string_view trim(std::string_view text);

// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_TEXT_H_
