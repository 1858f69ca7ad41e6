#include "mapping_reload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "recording_key_output.h"
#include "scratch_directory.h"

namespace tessilo {
namespace {

constexpr char BINDINGS[] = R"({"keybindings": {"a": "1E", "b": "30", "c": "2E"}})";
constexpr char PATH[] = "mapping.yaml";

// A handler over a mapping on disk, watched from before its load, with the
// tasks of the reload kept until run_tasks().
class MappingReloadTest : public ::testing::Test {
 protected:
  MappingReloadTest() {
    dir_.write("keybindings.json", BINDINGS);
    dir_.write(PATH, "- {status: noteon, channel: 1, data: 60, keys: a}\n");
    reload_.emplace(PATH);
    handler_.emplace("pad", PATH, keys_, 10.0);
    log_.clear();
  }

  // Two ticks: the save is seen, then found to hold still.
  void two_ticks() {
    for (int i = 0; i < 2; ++i) {
      reload_->at_tick(*handler_,
                       [this](std::function<void()> task) { tasks_.push_back(std::move(task)); });
    }
  }
  void run_tasks() {
    for (auto& task : tasks_) task();
    tasks_.clear();
  }
  std::vector<std::string> events_of(std::vector<std::uint8_t> message) {
    const std::size_t before = keys_.events().size();
    (*handler_)(message, 0.0);
    const std::vector<std::string> all = keys_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  testing::ScratchDirectory dir_;
  testing::LogCapture log_;
  testing::RecordingKeyOutput keys_;
  std::optional<MappingReload> reload_;
  std::optional<MidiInputHandler> handler_;
  std::vector<std::function<void()>> tasks_;
};

TEST_F(MappingReloadTest, ASavedFileIsLoadedHereAndPutInPlaceByTheTask) {
  dir_.write(PATH,
             "- {name: B, status: noteon, channel: 1, data: 60, keys: b}\n"
             "- {name: C, status: noteon, channel: 1, data: 61, keys: c}\n"
             "- {name: X, status: nosuchstatus, data: 62, keys: c}\n");
  two_ticks();
  // Loaded on this thread, as at start: its lines are said already.
  EXPECT_NE(log_.text().find("tessilo: DEBUG - Config: B\n"), std::string::npos) << log_.text();
  EXPECT_NE(log_.text().find("tessilo: ERROR - Unknown status 'nosuchstatus'. Ignoring command\n"),
            std::string::npos)
      << log_.text();
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(events_of({0x90, 60, 100}), (std::vector<std::string>{"down 1E"}));  // not yet
  log_.clear();
  run_tasks();
  EXPECT_EQ(log_.text(),
            "tessilo: INFO - release: a\n"
            "tessilo: INFO - Mapping file reloaded: 2 commands\n");
  EXPECT_EQ(events_of({0x90, 60, 100}), (std::vector<std::string>{"down 30"}));
  EXPECT_EQ(events_of({0x90, 61, 100}), (std::vector<std::string>{"down 2E"}));
}

TEST_F(MappingReloadTest, OneCommandIsSaidInTheSingular) {
  // Of another size: the stamp changes, however coarse the file system's clock.
  dir_.write(PATH, "- {name: One, status: noteon, channel: 1, data: 61, keys: b}\n");
  two_ticks();
  log_.clear();
  run_tasks();
  EXPECT_EQ(log_.text(), "tessilo: INFO - Mapping file reloaded: 1 command\n");
}

TEST_F(MappingReloadTest, AFileThatFailsToLoadKeepsTheRunningMapping) {
  const struct {
    const char* contents;  // nullptr: the file removed
    std::string reason;
  } cases[] = {
      {"- {keys: a, comment: b}\n", "Invalid command specification: "},
      {"- [keys: a\n", "Could not parse config file mapping.yaml: error at line 2, column 1: "},
      {nullptr, "Config file not found: mapping.yaml"},
  };
  for (const auto& c : cases) {
    if (c.contents) {
      dir_.write(PATH, c.contents);
    } else {
      std::filesystem::remove(PATH);
    }
    log_.clear();
    two_ticks();
    EXPECT_TRUE(tasks_.empty());
    const std::string said =
        "tessilo: ERROR - Mapping file not reloaded; keeping the previous "
        "mapping.\n" +
        c.reason;
    // After the loader's own lines, as at start.
    EXPECT_NE(log_.text().find(said), std::string::npos) << log_.text();
    EXPECT_EQ(events_of({0x90, 60, 100}), (std::vector<std::string>{"down 1E"}));
    EXPECT_EQ(events_of({0x80, 60, 0}), (std::vector<std::string>{"up 1E"}));
  }
}

}  // namespace
}  // namespace tessilo
