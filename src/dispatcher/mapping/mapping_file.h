// The mapping file read from disk into the text that the YAML reader takes.
#ifndef TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_
#define TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_

#include <cstddef>
#include <string>

namespace tessilo {

// The most bytes that a mapping file may hold.
inline constexpr std::size_t MAPPING_FILE_LIMIT = std::size_t{64} << 20;

// Returns the text of the mapping file at `filename` (a UTF-8 path) for the
// YAML reader (mapping_file.cc says which encodings). Throws ConfigError for a
// file that is missing, not a regular file, too large, unreadable or not UTF-8.
std::string read_mapping_file(const std::string& filename);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_
