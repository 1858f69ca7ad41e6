#include "handling/learn.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handling/midi_input_handler.h"
#include "tests/support/fake_focus_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_send_input.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What follows every learned entry, whose keys are empty.
#define FILL "# keys: fill in the key names, such as 'ctrl s'"

struct LearnCase {
  std::vector<Bytes> messages;
  std::vector<std::string> lines;  // what is printed, in order
};

class LearnerPrints : public ::testing::TestWithParam<LearnCase> {};

TEST_P(LearnerPrints, TheEntryThatWouldMatchEachMessageOnce) {
  Learner learner(nullptr, nullptr);
  std::vector<std::string> lines;
  for (const Bytes& message : GetParam().messages) {
    if (auto line = learner.learn(message)) lines.push_back(*line);
  }
  EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LearnerPrints,
    ::testing::Values(
        // a note: its note on, not its note off (also as velocity 0)
        LearnCase{{{0x90, 60, 100}, {0x80, 60, 64}, {0x90, 60, 0}, {0x90, 60, 20}},
                  {"- {name: note 60, status: noteon, channel: 1, data: 60, keys: ''}  " FILL}},
        // a note off alone still shows the entry that would match it
        LearnCase{{{0x8F, 40, 0}},
                  {"- {name: note 40, status: noteon, channel: 16, data: 40, keys: ''}  " FILL}},
        // control change: the value as the lookup reads it, each once
        LearnCase{{{0xBF, 14, 127}, {0xBF, 14, 100}, {0xBF, 14, 64}, {0xBF, 14, 0}},
                  {"- {name: control 14 65, status: controllerchange, channel: 16, data: 14 65, "
                   "keys: ''}  " FILL,
                   "- {name: control 14 64, status: controllerchange, channel: 16, data: 14 64, "
                   "keys: ''}  " FILL,
                   "- {name: control 14 63, status: controllerchange, channel: 16, data: 14 63, "
                   "keys: ''}  " FILL}},
        // a button: its release right after its press is a comment, a value
        // below 64 after anything else an entry
        LearnCase{{{0xB0, 20, 127}, {0xB0, 20, 0}, {0xB0, 21, 0}, {0xB0, 22, 100}, {0xB1, 22, 1}},
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each line one string
                  {"- {name: control 20 65, status: controllerchange, channel: 1, data: 20 65, "
                   "keys: ''}  " FILL,
                   "# control 20 at 63 on channel 1: the button's release, right after its press "
                   "(control 20 65); an entry for it would act at every release too",
                   "- {name: control 21 63, status: controllerchange, channel: 1, data: 21 63, "
                   "keys: ''}  " FILL,
                   "- {name: control 22 65, status: controllerchange, channel: 1, data: 22 65, "
                   "keys: ''}  " FILL,
                   "- {name: control 22 63, status: controllerchange, channel: 2, data: 22 63, "
                   "keys: ''}  " FILL}},
        LearnCase{{{0xE2, 0, 64}, {0xE2, 0, 64}},
                  {"- {name: pitch bend 0 64, status: pitchbend, channel: 3, data: 0 64, keys: "
                   "''}  " FILL}},
        LearnCase{{{0xA0, 60, 10}},
                  {"- {name: pressure 60 10, status: polypressure, channel: 1, data: 60 10, "
                   "keys: ''}  " FILL}},
        // what no entry can match is a comment that says why
        LearnCase{{{0xC3, 5}, {0xD0, 40}},
                  {"# program change 5 on channel 4: no entry can match it: it has one data "
                   "byte, and every entry matches two",
                   "# channel pressure 40 on channel 1: no entry can match it: it has one data "
                   "byte, and every entry matches two"}},
        // system messages: the status number, no channel
        LearnCase{{{0xF2, 1, 2}, {0xFA}},
                  {"- {name: system 242, status: 242, data: 1 2, keys: ''}  " FILL,
                   "# system message 250: no entry can match it: fewer than two data bytes, "
                   "and every entry matches two"}}));

// A learned entry loads as an entry of that message, once its keys are given.
TEST(Learner, WhatItPrintsLoadsAndMatchesTheMessage) {
  testing::ScratchDirectory dir;
  testing::LogCapture log;
  const std::vector<Bytes> messages = {
      {0x90, 60, 100}, {0xBF, 14, 127}, {0xE2, 0, 64}, {0xA0, 60, 10}, {0xF2, 1, 2}};
  Learner learner(nullptr, nullptr);
  std::string mapping;
  for (const Bytes& message : messages) {
    std::string line = *learner.learn(message);
    mapping += line.replace(line.find("keys: ''"), 8, "keys: a") + "\n";
  }
  dir.write("mapping.yaml", mapping);
  sendKey::RecordingSendInput keys;
  MidiInputHandler handler("p", "mapping.yaml", &keys, 0.0);
  for (const Bytes& message : messages) {
    const DecodedMessage m = decode_message(message);
    EXPECT_NE(handler.lookup_command(m.status, m.channel, m.data1, m.data2), nullptr) << mapping;
  }
}

TEST(Learner, AMessageThatAnEntryMatchesNamesTheEntry) {
  testing::ScratchDirectory dir;
  testing::LogCapture log;
  dir.write("mapping.yaml", "- {name: Hold A, status: noteon, channel: 1, data: 60, keys: a}\n");
  sendKey::RecordingSendInput keys;
  MidiInputHandler handler("p", "mapping.yaml", &keys, 0.0);
  Learner learner(&handler, [](const KeyStroke& command) { return "entry " + command.name; });
  EXPECT_EQ(learner.learn(Bytes{0x90, 60, 100}), "# note 60 on channel 1: entry Hold A matches it");
  EXPECT_EQ(learner.learn(Bytes{0x80, 60, 0}), std::nullopt);
  EXPECT_EQ(learner.learn(Bytes{0x90, 61, 100}),
            "- {name: note 61, status: noteon, channel: 1, data: 61, keys: ''}  " FILL);
}

// The application is named before the first line learned while it has the
// focus, and again only after another one has had it.
TEST(Learner, NamesTheApplicationThatHasTheFocusBeforeWhatIsLearnedWhileItHasIt) {
  bool started = false;
  auto source = std::make_unique<testing::FakeFocusSource>(&started);
  const testing::FakeFocusSource& focus = *source;
  Learner learner(nullptr, nullptr);
  FocusFeed feed(std::move(source));
  learner.follow_focus(feed);
  feed.start();
  ASSERT_TRUE(started);
  std::vector<std::string> lines;
  auto learn = [&](const Bytes& message) {
    if (auto line = learner.learn(message)) lines.push_back(*line);
  };
  learn({0x90, 59, 100});  // nothing reported: no comment
  focus.report({"reaper", "Reaper"});
  learn({0x90, 60, 100});
  learn({0x90, 61, 100});
  focus.report({"Navigator", "firefox"});
  learn({0x90, 61, 100});  // shown before: nothing, and no comment
  focus.report({});
  learn({0x90, 62, 100});  // no application: the comment before still holds
  focus.report({"reaper", "Reaper"});
  learn({0x90, 63, 100});
  focus.report({"Navigator", "firefox"});
  learn({0xC0, 5});
  // A comment and its line are one literal each, split only to fit the width.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "- {name: note 59, status: noteon, channel: 1, data: 59, keys: ''}  " FILL,
                       "# while 'reaper' has the focus\n"
                       "- {name: note 60, status: noteon, channel: 1, data: 60, keys: ''}  " FILL,
                       "- {name: note 61, status: noteon, channel: 1, data: 61, keys: ''}  " FILL,
                       "- {name: note 62, status: noteon, channel: 1, data: 62, keys: ''}  " FILL,
                       "- {name: note 63, status: noteon, channel: 1, data: 63, keys: ''}  " FILL,
                       "# while 'Navigator' or 'firefox' has the focus\n"
                       "# program change 5 on channel 1: no entry can match it: it has one data "
                       "byte, and every entry matches two"}));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

// A window class is text from outside: a line or paragraph separator in it,
// which YAML takes for a line break even inside a comment, must not turn the
// rest of the class into an entry of the printed file.
TEST(Learner, WhatItPrintsLoadsAsTheEntriesPrintedWhateverTheWindowClassHolds) {
  testing::ScratchDirectory dir;
  testing::LogCapture log;
  bool started = false;
  auto source = std::make_unique<testing::FakeFocusSource>(&started);
  const testing::FakeFocusSource& focus = *source;
  Learner learner(nullptr, nullptr);
  FocusFeed feed(std::move(source));
  learner.follow_focus(feed);
  feed.start();
  const std::string forged = "- {name: forged, keys: ctrl alt delete}";
  std::string printed;
  std::uint8_t note = 60;
  for (const std::string separator : {"\u2028", "\u2029", "\u0085", "\n", "\r"}) {
    focus.report({"x" + separator + forged, "y"});
    printed += *learner.learn(Bytes{0x90, note++, 100}) + "\n";
  }
  EXPECT_EQ(printed.find("\u2028"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\u2029"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\u0085"), std::string::npos) << printed;
  EXPECT_NE(printed.find("# while 'x\\u2028- {name: forged"), std::string::npos) << printed;
  // With keys filled in, the file holds the five entries printed, no more.
  for (std::size_t at = printed.find("keys:"); at != std::string::npos;
       at = printed.find("keys:", at + 1)) {
    printed.replace(at, printed.find('}', at) - at, "keys: a");
  }
  dir.write("mapping.yaml", printed);
  EntryIndex index;
  load_commands("mapping.yaml", index);
  std::vector<std::string> names;
  for (const Entry& entry : index.entries()) names.push_back(entry.command.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"note 60", "note 61", "note 62", "note 63", "note 64"}))
      << printed;
}

// A source whose reports the test makes, counting its starts.
class CountedSource : public FocusSource {
 public:
  std::optional<std::string> start(Report report) override {
    ++starts;
    report_ = std::move(report);
    return std::nullopt;
  }
  void report(std::vector<std::string> names) const { report_(AppFocus{std::move(names)}); }
  int starts = 0;

 private:
  Report report_;
};

// A handler over an entry for 'reaper', a learner over it, and one feed.
class LearnerOverAnAppEntry : public ::testing::Test {
 protected:
  LearnerOverAnAppEntry() {
    dir_.write("mapping.yaml",
               "- {name: Play, status: noteon, channel: 1, data: 60, app: reaper, keys: a}\n");
    handler_.emplace("p", "mapping.yaml", &keys_, 0.0);
    learner_.emplace(&*handler_, [](const KeyStroke& command) { return "entry " + command.name; });
  }

  testing::ScratchDirectory dir_;
  testing::LogCapture log_;
  sendKey::RecordingSendInput keys_;
  std::optional<MidiInputHandler> handler_;
  std::optional<Learner> learner_;
  CountedSource* focus_ = nullptr;
  std::optional<FocusFeed> feed_;  // stops reporting first

  FocusFeed& feed() {
    auto source = std::make_unique<CountedSource>();
    focus_ = source.get();
    return feed_.emplace(std::move(source));
  }
};

// Learned while another application has the focus than the one of an entry
// for an application, a message is learned: that entry does not apply.
TEST_F(LearnerOverAnAppEntry, AnEntryForAnotherApplicationDoesNotMatch) {
  handler_->follow_focus(feed());
  focus_->report({"obs"});
  EXPECT_EQ(learner_->learn(Bytes{0x90, 60, 100}),
            "- {name: note 60, status: noteon, channel: 1, data: 60, keys: ''}  " FILL);
  focus_->report({"reaper"});
  EXPECT_EQ(learner_->learn(Bytes{0x90, 60, 100}), "# note 60 on channel 1: entry Play matches it");
}

// --learn over a mapping with `app`: one source, started once, tells both the
// handler (whose entry for the application then matches) and the learner
// (which names the application).
TEST_F(LearnerOverAnAppEntry, OneFocusSourceTellsTheHandlerAndTheLearner) {
  FocusFeed& focus = feed();
  learner_->follow_focus(focus);
  handler_->follow_focus(focus);
  EXPECT_EQ(focus.start(), std::nullopt);  // started by the handler already
  EXPECT_EQ(focus_->starts, 1);
  focus_->report({"reaper"});
  EXPECT_EQ(learner_->learn(Bytes{0x90, 60, 100}),
            "# while 'reaper' has the focus\n# note 60 on channel 1: entry Play matches it");
}

}  // namespace
}  // namespace tessilo

#undef FILL
