// Reading a file that the program is given without blocking on a FIFO or a
// device and without filling memory with a file that never ends.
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

// Reads the regular file at `path` whole into `content`, never waiting (a FIFO
// is refused) and at most `limit` bytes (more is kTooLarge), with `padding`
// bytes spare behind it. `content` is meaningful only for kNone.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                 std::string& content, std::size_t padding = 0);

// Gives the heap's free memory back to the system, as after a large file.
void release_free_memory();

}  // namespace tessilo

#endif  // TESSILO_TEXT_REGULAR_FILE_H_
