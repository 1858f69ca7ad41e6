// Reading a file that the program is given, whatever the path names: a FIFO,
// a device or a file that never ends must neither block the reader nor fill
// its memory. One implementation per platform (regular_file-posix.cc,
// regular_file-win32.cc).
#ifndef TESSILO_TEXT_REGULAR_FILE_H_
#define TESSILO_TEXT_REGULAR_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessilo {

// Why a file was not read; kNone when it was.
enum class FileProblem {
  kNone,
  kMissing,       // nothing exists at the path
  kLoop,          // its symbolic links lead round in a loop
  kFolderLocked,  // a folder on its path may not be entered
  kNoAccess,      // the file may not be read
  kDirectory,     // the path names a folder
  kNotRegular,    // a FIFO, a device, a socket
  kTooLarge,      // more than the limit
  kFailed,        // any other failure of the system
};

struct FileReadResult {
  FileProblem problem = FileProblem::kNone;
  int error = 0;  // the system's error number, where there is one
};

// Reads the regular file at `path` whole into `content`, opening it in a way
// that never waits (a FIFO is refused, not waited on) and reading at most
// `limit` bytes: a longer file is kTooLarge. `padding` bytes more stay free
// in the capacity of `content` behind what was read. `content` holds nothing
// useful unless the result is kNone.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                 std::string& content, std::size_t padding = 0);

// Gives the memory that the heap holds free back to the system, as after a
// large file has been read and released; the heap keeps it otherwise.
void release_free_memory();

}  // namespace tessilo

#endif  // TESSILO_TEXT_REGULAR_FILE_H_
