/*
 * Drives a MappingReload and a MidiInputHandler on one thread, over files in a scratch directory,
 * and checks the key events and the log. A test saves the mapping, calls two_ticks() to have it
 * loaded, then run_tasks() to put it in place. As the tasks are held back in between, a test can
 * see that the handler still follows the old mapping after the load.
 */
#include "app/mapping_reload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/recording_send_input.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

// The codes come back in the recorded events: a press of key a is "down 1E". Names other than
// these three do not resolve.
constexpr char BINDINGS[] = R"({"keybindings": {"a": "1E", "b": "30", "c": "2E"}})";
constexpr char PATH[] = "mapping.yaml";

// The messages of the WARNING lines of `log`.
std::vector<std::string> warnings_in(const std::string& log) {
  constexpr std::string_view PREFIX = "tessilo: WARNING - ";
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A further line of a multi-line message has no prefix and is left out.
    if (line.starts_with(PREFIX)) out.push_back(line.substr(PREFIX.size()));
  }
  return out;
}

// A handler over a mapping on disk, watched from before its load, with the
// tasks of the reload kept until run_tasks().
class MappingReloadTest : public ::testing::Test {
 protected:
  MappingReloadTest() {
    dir_.write("keybindings.json", BINDINGS);
    dir_.write(PATH, "- {status: noteon, channel: 1, data: 60, keys: a}\n");
    // The watch is made before the handler loads the file, so that a save during that load would
    // still count as a change.
    reload_.emplace(PATH);
    handler_.emplace("pad", PATH, &keys_, 10.0);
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
    // A task moves the loaded index into the handler, so it must run only once; the list is
    // emptied for the next reload.
    for (auto& task : tasks_) task();
    tasks_.clear();
  }
  std::vector<std::string> events_of(std::vector<std::uint8_t> message) {
    const std::size_t before = keys_.events().size();
    (*handler_)(message, 0.0);
    // One copy, so that both iterators below belong to the same vector.
    const std::vector<std::string> all = keys_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  // Members go in reverse order: the tasks refer to the handler, and the handler is given a
  // pointer to keys_, so each goes before what it uses.
  testing::ScratchDirectory dir_;
  testing::LogCapture log_;
  sendKey::RecordingSendInput keys_;
  // Optional, as both can be made only after the constructor has written the files.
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
  // A note on for channel 1, note 60: the old mapping presses a, which stays down until the task
  // runs.
  EXPECT_EQ(events_of({0x90, 60, 100}), (std::vector<std::string>{"down 1E"}));  // not yet
  log_.clear();
  run_tasks();
  // Replacing the commands releases the held a first. The count is 2 of 3 entries, as the one with
  // the unknown status was ignored.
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
  // No key is held here, so no release line comes before the count.
  EXPECT_EQ(log_.text(), "tessilo: INFO - Mapping file reloaded: 1 command\n");
}

// Said at once, not when the pad fails; the file is taken all the same.
TEST_F(MappingReloadTest, AKeyNameThatDoesNotResolveIsAWarningAndTheFileIsReloaded) {
  dir_.write(PATH,
             "- {name: Typo, status: noteon, channel: 1, data: 60, keys: ctlr a}\n"
             "- {name: Good, status: noteon, channel: 1, data: 61, keys: b}\n"
             "- {status: noteon, channel: 1, data: 62, keys: ctlr shfit}\n");
  two_ticks();
  ASSERT_EQ(tasks_.size(), 1u);
  run_tasks();
  // One warning for each unresolved name, in file order: entry 1 gives one, as its a is bound,
  // entry 2 none, and entry 3 two.
  EXPECT_EQ(warnings_in(log_.text()),
            (std::vector<std::string>{
                "mapping.yaml:1: entry 1 'Typo': key 'ctlr': no binding for key 'ctlr' in "
                "keybindings.json",
                "mapping.yaml:3: entry 3 (no name): key 'ctlr': no binding for key 'ctlr' in "
                "keybindings.json",
                "mapping.yaml:3: entry 3 (no name): key 'shfit': no binding for key 'shfit' in "
                "keybindings.json"}));
  EXPECT_NE(log_.text().find("Mapping file reloaded: 3 commands"), std::string::npos);
  EXPECT_EQ(events_of({0x90, 61, 100}), (std::vector<std::string>{"down 30"}));

  // Without a bindings file no name resolves: one warning in all.
  std::filesystem::remove("keybindings.json");
  // The mapping is saved again because its change is what sets off a load. Its two names would
  // give two warnings if each were reported.
  dir_.write(PATH, "- {name: A, status: noteon, channel: 1, data: 60, keys: a b}\n");
  log_.clear();
  two_ticks();
  run_tasks();
  const std::vector<std::string> warnings = warnings_in(log_.text());
  ASSERT_EQ(warnings.size(), 1u) << log_.text();
  EXPECT_TRUE(warnings[0].starts_with("keybindings.json: no key name can be looked up: "))
      << warnings[0];
  EXPECT_NE(log_.text().find("Mapping file reloaded: 1 command"), std::string::npos);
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
    // A failed load returns before it hands over a task.
    EXPECT_TRUE(tasks_.empty());
    const std::string said =
        "tessilo: ERROR - Mapping file not reloaded; keeping the previous "
        "mapping.\n" +
        c.reason;
    // After the loader's own lines, as at start.
    EXPECT_NE(log_.text().find(said), std::string::npos) << log_.text();
    EXPECT_EQ(events_of({0x90, 60, 100}), (std::vector<std::string>{"down 1E"}));
    // The note off also lets a go up, so the next case starts with no key held.
    EXPECT_EQ(events_of({0x80, 60, 0}), (std::vector<std::string>{"up 1E"}));
  }
}

}  // namespace
}  // namespace tessilo
