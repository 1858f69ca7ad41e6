// Paths as the program holds them (UTF-8) for std::filesystem.
#ifndef TESSILO_TEXT_FILE_PATH_H_
#define TESSILO_TEXT_FILE_PATH_H_

#include <filesystem>
#include <string>

namespace tessilo {

// Returns the UTF-8 `text` as a path in the platform's own encoding.
inline std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tessilo

#endif  // TESSILO_TEXT_FILE_PATH_H_
