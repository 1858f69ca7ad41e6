// Paths arrive as UTF-8 text (on Windows converted from the wide command line)
// and are opened through std::filesystem, which takes them in the platform's
// own encoding.
#ifndef TESSILO_TEXT_FILE_PATH_H_
#define TESSILO_TEXT_FILE_PATH_H_

#include <filesystem>
#include <string>

namespace tessilo {

inline std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tessilo

#endif  // TESSILO_TEXT_FILE_PATH_H_
