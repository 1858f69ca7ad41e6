#include "mapping/mapping_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

constexpr char PATH[] = "mapping.yaml";

// A file system of whole files whose clock moves on at every write.
class FakeFiles : public WatchedFiles {
 public:
  struct File {
    std::string bytes;
    std::int64_t modified = 0;
    bool readable = true;
  };

  std::optional<FileStamp> stamp(const std::string& path) override {
    auto file = files.find(path);
    if (file == files.end()) return std::nullopt;
    return FileStamp{file->second.bytes.size(), file->second.modified};
  }
  std::optional<std::string> contents(const std::string& path) override {
    auto file = files.find(path);
    if (file == files.end() || !file->second.readable) return std::nullopt;
    return file->second.bytes;
  }

  void write(const std::string& path, const std::string& bytes) { files[path] = {bytes, ++clock}; }
  void append(const std::string& path, const std::string& bytes) {
    files[path].bytes += bytes;
    files[path].modified = ++clock;
  }
  void touch(const std::string& path) { files[path].modified = ++clock; }
  void rename(const std::string& from, const std::string& to) {
    files[to] = files[from];
    files.erase(from);
  }

  std::map<std::string, File> files;
  std::int64_t clock = 0;
};

// What happens to the files before one look, and what the look must say.
struct Step {
  void (*change)(FakeFiles&);
  bool changed;
};

struct WatchCase {
  const char* name;
  std::vector<Step> steps;
};

void nothing(FakeFiles&) {}
void rewrite(FakeFiles& f) { f.write(PATH, "- {keys: b}\n"); }
void rewrite_again(FakeFiles& f) { f.write(PATH, "- {keys: c}\n"); }
void write_back_original(FakeFiles& f) { f.write(PATH, "- {keys: a}\n"); }
void save_twice(FakeFiles& f) {
  f.write(PATH, "- {keys: b}\n");
  f.write(PATH, "- {keys: c, name: longer}\n");
}
void touch(FakeFiles& f) { f.touch(PATH); }
void remove(FakeFiles& f) { f.files.erase(PATH); }
void save_by_rename(FakeFiles& f) {
  f.write("mapping.yaml.tmp", "- {keys: b}\n");
  f.rename("mapping.yaml.tmp", PATH);
}
void start_writing(FakeFiles& f) { f.write(PATH, "- {ke"); }
void go_on_writing(FakeFiles& f) { f.append(PATH, "ys: b"); }
void finish_writing(FakeFiles& f) { f.append(PATH, "}\n"); }
void lock(FakeFiles& f) {
  f.files[PATH].readable = false;
  f.touch(PATH);
}

class MappingWatchCases : public ::testing::TestWithParam<WatchCase> {};

TEST_P(MappingWatchCases, SaysWhenToLoadAgain) {
  FakeFiles files;
  files.write(PATH, "- {keys: a}\n");
  MappingWatch watch(PATH, files);
  int look = 0;
  for (const Step& step : GetParam().steps) {
    step.change(files);
    ++look;
    EXPECT_EQ(watch.changed(), step.changed) << "look " << look;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, MappingWatchCases,
    ::testing::Values(
        WatchCase{"Untouched", {{nothing, false}, {nothing, false}}},
        // A change counts at the look after it, once it has held still.
        WatchCase{"Rewrite", {{rewrite, false}, {nothing, true}, {nothing, false}}},
        WatchCase{"SaveByRename", {{save_by_rename, false}, {nothing, true}, {nothing, false}}},
        WatchCase{"HalfWrittenSaveThatKeepsChanging",
                  {{start_writing, false},
                   {go_on_writing, false},
                   {finish_writing, false},
                   {nothing, true},
                   {nothing, false}}},
        WatchCase{"TouchedWithTheSameContents",
                  {{touch, false}, {nothing, false}, {nothing, false}}},
        WatchCase{"WrittenAnewWithTheSameContents",
                  {{write_back_original, false}, {nothing, false}}},
        // Each save counts; the second against the first, not the start.
        WatchCase{"TwoSaves",
                  {{rewrite, false},
                   {nothing, true},
                   {rewrite_again, false},
                   {nothing, true},
                   {write_back_original, false},
                   {nothing, true}}},
        // Saved twice between two looks: one change, the last contents.
        WatchCase{"TwoSavesBetweenLooks", {{save_twice, false}, {nothing, true}, {nothing, false}}},
        // Changed back before it held still: the same contents as before.
        WatchCase{"ChangedBackBeforeItHeldStill",
                  {{rewrite, false}, {write_back_original, false}, {nothing, false}}},
        // Its loss counts (the load fails and says why), once.
        WatchCase{"MissingFile", {{remove, false}, {nothing, true}, {nothing, false}}},
        // Back after its loss counted: loaded again, also as it was before.
        WatchCase{"FileBack",
                  {{remove, false},
                   {nothing, true},
                   {write_back_original, false},
                   {nothing, true},
                   {nothing, false}}},
        WatchCase{"Unreadable", {{lock, false}, {nothing, true}, {nothing, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MappingWatch, GoneForLessThanALookIsNoChange) {
  FakeFiles files;
  files.write(PATH, "- {keys: a}\n");
  MappingWatch watch(PATH, files);
  files.rename(PATH, "mapping.yaml.bak");
  files.rename("mapping.yaml.bak", PATH);
  EXPECT_FALSE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

// The real file system: a rewrite, then one that holds still; a rename.
TEST(MappingWatch, SeesSavesOnDisk) {
  testing::ScratchDirectory dir;
  dir.write(PATH, "- {keys: a}\n");
  MappingWatch watch(PATH);
  EXPECT_FALSE(watch.changed());
  dir.write(PATH, "- {keys: a, name: longer}\n");
  EXPECT_FALSE(watch.changed());
  EXPECT_TRUE(watch.changed());
  dir.write("next.yaml", "- {keys: b, name: renamed}\n");
  std::filesystem::rename("next.yaml", PATH);
  EXPECT_FALSE(watch.changed());
  EXPECT_TRUE(watch.changed());
  std::filesystem::remove(PATH);
  EXPECT_FALSE(watch.changed());
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

}  // namespace
}  // namespace tessilo
