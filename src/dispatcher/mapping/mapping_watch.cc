#include "mapping/mapping_watch.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "mapping/mapping_file.h"
#include "text/file_path.h"
#include "text/regular_file.h"

namespace tessilo {
namespace {

class DiskFiles : public WatchedFiles {
 public:
  std::optional<FileStamp> stamp(const std::string& path) override {
    const std::filesystem::path at = path_from_utf8(path);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(at, error);
    if (error) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(at, error);
    if (error) return std::nullopt;
    return FileStamp{size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
  }

  std::optional<std::string> contents(const std::string& path) override {
    std::string bytes;
    const FileReadResult read = read_regular_file(path_from_utf8(path), MAPPING_FILE_LIMIT, bytes);
    if (read.problem != FileProblem::kNone) return std::nullopt;
    return bytes;
  }
};

}  // namespace

WatchedFiles& disk_files() {
  static DiskFiles files;
  return files;
}

// A change counts once the stamp has held still from one look to the next, so
// that a save still being written is not read; then the contents are
// compared with those of the last change that counted (at first, those of
// the construction), and only different ones count: a file only touched is
// not loaded again. A missing or unreadable file counts as contents of its
// own, so its loss is one change (whose load fails) and its return another.
// A save by rename is seen as any other, the path being looked up anew each
// time. Two writes of the same size within one step of the file system's
// clock (a few milliseconds) leave one stamp: the second is not seen when the
// first look (the watch's construction) came between them.
MappingWatch::MappingWatch(std::string path, WatchedFiles& files)
    : path_(std::move(path)), files_(files) {
  last_seen_ = files_.stamp(path_);
  settled_ = last_seen_;
  if (settled_) contents_ = files_.contents(path_);
}

bool MappingWatch::changed() {
  const std::optional<FileStamp> now = files_.stamp(path_);
  if (now != last_seen_) {
    last_seen_ = now;  // still being written, maybe: looked at again next time
    return false;
  }
  if (now == settled_) return false;
  settled_ = now;
  std::optional<std::string> contents = now ? files_.contents(path_) : std::nullopt;
  if (contents == contents_) return false;
  contents_ = std::move(contents);
  return true;
}

}  // namespace tessilo
