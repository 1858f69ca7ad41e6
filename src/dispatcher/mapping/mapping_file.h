// The mapping file read from disk into the text that the YAML reader takes.
#ifndef TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_
#define TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_

#include <cstddef>
#include <string>

namespace tessilo {

// The most bytes that a mapping file may hold.
inline constexpr std::size_t MAPPING_FILE_LIMIT = std::size_t{64} << 20;

// The text of the mapping file at `filename` (a UTF-8 path): UTF-8 as it
// stands, with or without its byte-order mark; UTF-16 after its byte-order
// mark as it stands (the YAML reader decodes it); any other bytes decoded
// from the platform's default encoding (text_encoding.h). Throws ConfigError
// for a file that is missing, a directory, not a regular file (a FIFO is
// refused without waiting for a writer), larger than MAPPING_FILE_LIMIT or
// unreadable, and for one that is
// not UTF-8 where the default encoding is UTF-8 or a UTF-8 byte-order mark
// says it is (the error names the first such byte and its place).
std::string read_mapping_file(const std::string& filename);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_MAPPING_FILE_H_
