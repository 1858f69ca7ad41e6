/*
 * Reads a whole regular file through std::ifstream and gives free heap memory back. The path's
 * status is checked first, so only what it reports as a regular file is opened. The bytes then
 * arrive in chunks until a short read marks the end or the count passes the limit.
 */
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "text/regular_file.h"

namespace tessilo {

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                 std::string& content, std::size_t padding) {
  content.clear();
  std::error_code error;
  // Looked at before the opening: a named pipe's server would be waited on.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing path may set `error` too, so it is told apart before the general failure.
  if (status.type() == std::filesystem::file_type::not_found) {
    return {FileProblem::kMissing, ENOENT};
  }
  if (error) return {FileProblem::kFailed, error.value()};
  if (status.type() == std::filesystem::file_type::directory) {
    return {FileProblem::kDirectory, EISDIR};
  }
  if (status.type() != std::filesystem::file_type::regular) return {FileProblem::kNotRegular, 0};
  // Cleared so that an EACCES left by an earlier call is not taken for this opening's.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {errno == EACCES ? FileProblem::kNoAccess : FileProblem::kFailed, errno};
  std::size_t size = 0;
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    // With limit 100 and padding 8 this gives 109 bytes, of which 101 may be read: the extra one
    // shows that a file is too long.
    content.resize(std::min(size + kChunk, limit + 1) + padding);
    const std::size_t room = content.size() - size - padding;
    in.read(content.data() + size, static_cast<std::streamsize>(room));
    const auto got = static_cast<std::size_t>(in.gcount());
    size += got;
    if (size > limit) return {FileProblem::kTooLarge, 0};
    if (got < room) break;
  }
  if (in.bad()) return {FileProblem::kFailed, errno};
  content.resize(size);
  return {};
}

void release_free_memory() { _heapmin(); }

}  // namespace tessilo
