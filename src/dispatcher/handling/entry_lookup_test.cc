#include "handling/entry_lookup.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessilo
