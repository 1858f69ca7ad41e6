#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text/regular_file.h"

namespace tessilo {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

FileReadResult failed(FileProblem problem, int error = 0) { return {problem, error}; }

FileReadResult open_failure(const std::filesystem::path& path, int error) {
  switch (error) {
    case ENOENT:
      return failed(FileProblem::kMissing, error);
    case ELOOP:
      return failed(FileProblem::kLoop, error);
    case EACCES: {
      // The file itself may not be read, or a folder before it not entered:
      // only in the second case can the file not even be looked at.
      struct stat status;
      if (stat(path.c_str(), &status) != 0 && errno == EACCES) {
        return failed(FileProblem::kFolderLocked, error);
      }
      return failed(FileProblem::kNoAccess, error);
    }
    default:
      return failed(FileProblem::kFailed, error);
  }
}

}  // namespace

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                 std::string& content, std::size_t padding) {
  content.clear();
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return open_failure(path, errno);
  struct stat status;
  if (fstat(file.get(), &status) != 0) return failed(FileProblem::kFailed, errno);
  if (S_ISDIR(status.st_mode)) return failed(FileProblem::kDirectory, EISDIR);
  if (!S_ISREG(status.st_mode)) return failed(FileProblem::kNotRegular);

  // One byte beyond the limit tells a file of the limit from a longer one.
  constexpr std::size_t kMinimumRead = 4096;
  const auto expected = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  std::size_t size = 0;
  content.resize(std::min(expected, limit) + 1 + padding);
  for (;;) {
    if (content.size() < size + kMinimumRead + padding) {
      content.resize(std::min(std::max(2 * content.size(), size + kMinimumRead + padding),
                              limit + 1 + padding));
    }
    const std::size_t room = content.size() - size - padding;
    const ssize_t got = read(file.get(), content.data() + size, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(FileProblem::kFailed, errno);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > limit) return failed(FileProblem::kTooLarge);
  }
  content.resize(size);  // the capacity keeps the padding
  return {};
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tessilo
