#include "mapping/mapping_file.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "mapping/config_error.h"
#include "mapping/text_encoding.h"
#include "text/file_path.h"
#include "text/regular_file.h"
#include "text/utf8.h"

namespace tessilo {
namespace {

ConfigError unreadable(const std::string& filename, std::string_view reason) {
  return ConfigError(fmt::format("Could not read config file {}: {}", filename, reason));
}

std::string file_bytes(const std::string& filename) {
  std::string content;
  const FileReadResult read =
      read_regular_file(path_from_utf8(filename), MAPPING_FILE_LIMIT, content);
  switch (read.problem) {
    case FileProblem::kNone:
      return content;
    case FileProblem::kMissing:
      throw ConfigError("Config file not found: " + filename);
    case FileProblem::kLoop:
      throw unreadable(filename, "its symbolic links lead round in a loop");
    case FileProblem::kFolderLocked:
      throw unreadable(filename, "a folder on its path may not be entered");
    case FileProblem::kDirectory:
      throw unreadable(filename, "it is a directory");
    case FileProblem::kNotRegular:
      throw unreadable(filename, "not a regular file: " + filename);
    case FileProblem::kTooLarge:
      throw unreadable(filename, "it is larger than 64 MiB, the most that a mapping file may hold");
    case FileProblem::kNoAccess:
    case FileProblem::kFailed:
      break;
  }
  throw unreadable(filename, std::strerror(read.error));
}

// A file that is not UTF-8 was saved in the platform's default encoding,
// unless it says otherwise with a byte-order mark; UTF-16 after its mark is
// left to the YAML reader.
std::string utf8_text(const std::string& filename, std::string bytes) {
  if (starts_with_utf32_mark(bytes)) {
    throw parse_error(filename, 1, 1,
                      "the byte-order mark says UTF-32, which the YAML reader does not read; save "
                      "the mapping file as UTF-8");
  }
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

// UTF-8 stays as it stands, with or without its byte-order mark, and so does
// UTF-16 after its byte-order mark (the YAML reader decodes it); any other
// bytes are decoded from the platform's default encoding (text_encoding.h). A
// FIFO is refused without waiting for a writer; the limit is
// MAPPING_FILE_LIMIT. Text that is not UTF-8 where the default encoding is
// UTF-8, or where a UTF-8 byte-order mark says it is, is refused with the
// first such byte and its place.
std::string read_mapping_file(const std::string& filename) {
  return utf8_text(filename, file_bytes(filename));
}

}  // namespace tessilo
