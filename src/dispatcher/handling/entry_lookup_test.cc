#include "handling/entry_lookup.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

// What a note's start remembers is given back once, at its end, for that
// channel and note only.
TEST(NoteStarts, ANotesEndGivesWhatItsStartRemembered) {
  NoteStarts notes;
  EXPECT_EQ(notes.note_ended(1, 60), std::nullopt);  // nothing started yet
  notes.note_started(1, 60, 7);
  notes.note_started(16, 127, 0);
  notes.note_started(2, 60, 3);
  notes.note_started(2, 60, 4);  // started again: the latest counts
  EXPECT_EQ(notes.note_ended(1, 61), std::nullopt);
  EXPECT_EQ(notes.note_ended(1, 60), 7u);
  EXPECT_EQ(notes.note_ended(1, 60), std::nullopt);  // ended already
  EXPECT_EQ(notes.note_ended(2, 60), 4u);
  EXPECT_EQ(notes.note_ended(16, 127), 0u);
  notes.note_started(3, 60, 5);
  notes.forget_notes();
  EXPECT_EQ(notes.note_ended(3, 60), std::nullopt);
}

// The state is handed over once per change, judged by the sets in place;
// a report that changes nothing is no change.
TEST(FocusMirror, HandsOverEachChangeOfTheStateOnce) {
  FocusMirror mirror;
  const std::vector<AppSet> sets = {{}, {"reaper"}, {"obs", "reaper"}};
  EXPECT_EQ(mirror.judge_by(sets), (FocusState{1, 0, 0}));  // no report yet
  EXPECT_EQ(mirror.take(), std::nullopt);
  EXPECT_TRUE(mirror.report({{"REAPER"}}));
  EXPECT_FALSE(mirror.report({{"reaper", "x"}}));  // the same sets apply
  EXPECT_EQ(mirror.take(), (FocusState{1, 1, 1}));
  EXPECT_EQ(mirror.take(), std::nullopt);
  EXPECT_TRUE(mirror.report({{"obs"}}));
  // New sets are judged by the focus last reported; what was not taken is
  // dropped with the old ones.
  EXPECT_EQ(mirror.judge_by({{}, {"firefox"}, {"obs"}}), (FocusState{1, 0, 1}));
  EXPECT_EQ(mirror.take(), std::nullopt);
}

// A message's bytes and its decoded parts find the same command, from the
// cache or not, in either order; short messages and system messages too.
TEST(EntryLookup, AMessageAndItsPartsFindTheSameCommand) {
  testing::ScratchDirectory dir;
  testing::LogCapture log;  // the loader's lines
  dir.write("mapping.yaml",
            "- {name: n, status: noteon, channel: 1, data: 60, keys: a}\n"
            "- {name: c, channel: 2, data: 7 65, keys: b}\n"
            "- {name: x, status: 242, data: 1 2, keys: c}\n"
            "- {name: e, status: noteon, channel: 3, keys: d}\n");
  EntryIndex index;
  load_commands("mapping.yaml", index);
  EntryLookup by_bytes(index);
  EntryLookup by_parts(index);
  by_bytes.restart(FocusState{1}, nullptr);
  by_parts.restart(FocusState{1}, nullptr);
  const std::vector<std::vector<std::uint8_t>> messages = {
      {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60}, {0x90, 61, 1}, {0xB1, 7, 127}, {0xB1, 7, 3},
      {0xF2, 1, 2},    {0xF2, 1},     {0x92},     {0xF8},        {0xB1, 7}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& message : messages) {
      const DecodedMessage parts = decode_message(message);
      const KeyStroke* from_parts =
          by_parts.find(parts.status, parts.channel, parts.data1, parts.data2);
      EXPECT_EQ(by_bytes.find(message), from_parts) << int(message[0]) << " " << message.size();
      EXPECT_EQ(by_bytes.find(parts.status, parts.channel, parts.data1, parts.data2), from_parts);
    }
  }
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0x90, 60, 1}), &index.command(0x90, 0));
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0xB1, 7, 90}), &index.command(0xB0, 0));
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0x92}), &index.command(0x90, 1));
}

}  // namespace
}  // namespace tessilo
