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
  // The stamp of the file at `path` (UTF-8); nothing when there is no file
  // there or it cannot be looked at.
  virtual std::optional<FileStamp> stamp(const std::string& path) = 0;
  // The file's bytes; nothing when it cannot be read.
  virtual std::optional<std::string> contents(const std::string& path) = 0;
};

// The real file system (std::filesystem).
WatchedFiles& disk_files();

// Says when the file at a path has changed and is worth loading again. A
// change counts once the stamp has held still from one look to the next, so
// that a save still being written is not read; then the contents are
// compared with those of the last change that counted (at first, those of
// the construction), and only different ones count: a file only touched is
// not loaded again. A missing or unreadable file counts as contents of its
// own, so its loss is one change (whose load fails) and its return another.
// A save by rename is seen as any other, the path being looked up anew each
// time. Two writes of the same size within one step of the file system's
// clock (a few milliseconds) leave one stamp: the second is not seen when the
// first look (the watch's construction) came between them. Not thread-safe.
class MappingWatch {
 public:
  // Takes the first look at once: make the watch before the file is loaded,
  // so that a save made while it loads is seen at the following looks.
  explicit MappingWatch(std::string path, WatchedFiles& files = disk_files());

  // One look, at a tick: true when the file has changed (as above) since the
  // last look that returned true, and should be loaded again now.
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
