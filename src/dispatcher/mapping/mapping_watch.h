// Noticing that the mapping file was saved anew, so that a run can load it
// again: looked at once per tick of the main loop, through a seam for the
// file system.
#ifndef TESSILO_DISPATCHER_MAPPING_MAPPING_WATCH_H_
#define TESSILO_DISPATCHER_MAPPING_MAPPING_WATCH_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tessilo {

// What the file system says of a file without reading it: a save changes it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // the last write, in the file system's own clock ticks

  bool operator==(const FileStamp&) const = default;
};

// The file system as the watch reads it.
class WatchedFiles {
 public:
  virtual ~WatchedFiles() = default;
  // Returns the stamp of the file at `path` (UTF-8); nothing when there is
  // none or it cannot be looked at.
  virtual std::optional<FileStamp> stamp(const std::string& path) = 0;
  // Returns the file's bytes; nothing when it cannot be read.
  virtual std::optional<std::string> contents(const std::string& path) = 0;
};

// The real file system (std::filesystem).
WatchedFiles& disk_files();

// Says when the file at a path has changed, settled, and holds other contents
// than at the last change, so that it is worth loading again (the rules:
// mapping_watch.cc). Not thread-safe.
class MappingWatch {
 public:
  // Takes the first look at once: make the watch before the file is loaded,
  // so that a save made while it loads is seen at the following looks.
  explicit MappingWatch(std::string path, WatchedFiles& files = disk_files());

  // Takes one look, at a tick. Returns true if the file has changed (as above)
  // since the last look that returned true, and should be loaded again now.
  bool changed();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  WatchedFiles& files_;
  std::optional<FileStamp> last_seen_;  // at the latest look
  std::optional<FileStamp> settled_;    // of the contents last compared
  std::optional<std::string> contents_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_MAPPING_WATCH_H_
