#include "mapping_file.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "config_error.h"
#include "file_path.h"
#include "text_encoding.h"
#include "utf8.h"

namespace tessilo {
namespace {

ConfigError unreadable(const std::string& filename, std::string_view reason) {
  return ConfigError(fmt::format("Could not read config file {}: {}", filename, reason));
}

std::string file_bytes(const std::string& filename) {
  std::filesystem::path path = path_from_utf8(filename);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw ConfigError("Config file not found: " + filename);
  }
  if (std::filesystem::is_directory(path, error)) {
    throw unreadable(filename, "it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw unreadable(filename, std::strerror(errno));
  }
  std::string content;
  if (auto size = std::filesystem::file_size(path, error); !error) content.reserve(size);
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()), in.gcount() > 0) {
    content.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw unreadable(filename, std::strerror(errno));
  }
  return content;
}

// A file that is not UTF-8 was saved in the platform's default encoding,
// unless it says otherwise with a byte-order mark; UTF-16 after its mark is
// left to the YAML reader.
std::string utf8_text(const std::string& filename, std::string bytes) {
  if (starts_with_utf16_mark(bytes)) return bytes;
  std::optional<std::size_t> invalid = first_invalid_utf8(bytes);
  if (!invalid) return bytes;
  if (!starts_with_utf8_mark(bytes)) {
    if (auto decoded = default_encoding_to_utf8(bytes)) return std::move(*decoded);
  }
  TextPosition at = text_position(bytes, *invalid);
  throw parse_error(filename, at.line, at.column,
                    fmt::format("the byte 0x{:02X} is not UTF-8; save the mapping file as UTF-8",
                                static_cast<unsigned char>(bytes[*invalid])));
}

}  // namespace

std::string read_mapping_file(const std::string& filename) {
  return utf8_text(filename, file_bytes(filename));
}

}  // namespace tessilo
