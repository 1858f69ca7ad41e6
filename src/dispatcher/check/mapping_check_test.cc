/*
 * Tests the mapping check from the file text to the finished report. The helper check() writes a
 * small mapping and its key bindings to a scratch directory, loads the mapping with the real
 * loader and returns the CheckResult. Most expectations compare whole report lines, so the
 * wording, the order and the line numbers are all pinned, and a change to a message must be made
 * here too. The unreachable entries are a parameterised suite that varies one entry behind two
 * fixed ones. The last test feeds the output of the learner back into the check.
 */
#include "check/mapping_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "handling/learn.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using testing::LogCapture;
using testing::ScratchDirectory;
using Lines = std::vector<std::string>;

// The names a, ctrl and s resolve. The other two fail in different ways: G is not a base-16 digit,
// and 30 is a JSON number where text is expected. The misspelt ctlr of the tests is left out on
// purpose, to give a name without a binding.
constexpr char BINDINGS[] =
    R"({"keybindings": {"a": "1E", "ctrl": "1D", "s": "1F", "bad": "1G", "num": 30}})";

// Loads `mapping` as mapping.yaml beside `bindings` (none when empty) and
// checks it.
CheckResult check(const std::string& mapping, const std::string& bindings = BINDINGS) {
  // The loader and the check open their files by bare name, so the scratch directory has to exist
  // before them and last until the return.
  ScratchDirectory dir;
  LogCapture log;  // the loader's own lines are not the check's
  dir.write("mapping.yaml", mapping);
  // Empty bindings mean no file at all, not an empty one, so the lookup fails when it opens the
  // file.
  if (!bindings.empty()) dir.write("keybindings.json", bindings);
  EntryIndex index;
  std::vector<RejectedEntry> rejected;
  // Given the `rejected` list, the loader hands over the invalid entries, which the check then
  // reports along with the indexed ones.
  load_commands("mapping.yaml", index, &rejected);
  return check_mapping("mapping.yaml", index, rejected);
}

// Covers both ways to write an entry, a map with named fields and a sequence of six values. The
// summary is there even when nothing is wrong.
TEST(MappingCheck, ASoundMappingHasOnlyItsSummary) {
  const CheckResult result = check(
      "- {name: Play, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- [Save, Saves, controllerchange, 16, 14 65, ctrl s]\n");
  EXPECT_EQ(result.lines, (Lines{"mapping.yaml: 2 entries, 0 problems, 0 warnings"}));
  EXPECT_EQ(result.problems, 0u);
}

TEST(MappingCheck, KeysThatDoNotResolveAndUnknownStatusesAreProblems) {
  const CheckResult result = check(
      "- {name: Play, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- name: Save\n"
      "  channel: 16\n"
      "  data: 14 65\n"
      "  keys: ctlr s\n"
      "- {name: Bad, channel: 1, data: 15 65, keys: bad num}\n"
      "- {name: Odd, status: note on, channel: 1, data: 61, keys: a}\n"
      "- {channel: 1, data: 16 65, keys: ctlr}\n");
  // Each expected line is one literal, split only to fit the width.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(result.lines,
            (Lines{
                "mapping.yaml:2: entry 2 'Save': key 'ctlr': no binding for key 'ctlr' in "
                "keybindings.json",
                "mapping.yaml:6: entry 3 'Bad': key 'bad': the binding of key 'bad' in "
                "keybindings.json is not base-16 text: '1G'",
                "mapping.yaml:6: entry 3 'Bad': key 'num': the binding of key 'num' in "
                "keybindings.json is a number, not text",
                "mapping.yaml:7: entry 4 'Odd': unknown status 'note on'",
                "mapping.yaml:8: entry 5 (no name): key 'ctlr': no binding for key 'ctlr' in "
                "keybindings.json",
                "mapping.yaml: 5 entries, 5 problems, 0 warnings",
            }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
  EXPECT_EQ(result.problems, 5u);
}

// Entry 2 is shadowed although it writes obs and entry 1 writes OBS, so the case of an application
// name doesn't count. Entry 3 names an application that entry 1 lacks, and entry 4 names none, so
// it still gets the remaining applications; both are reached. Entry 4 then covers whatever follows
// on the same note, which shadows entry 5. Entry 6 uses note 61, so its warning can only come from
// the empty name.
TEST(MappingCheck, AnEntryIsShadowedOnlyWhereTheEarlierOnesApplicationsIncludeItsOwn) {
  const CheckResult result = check(
      "- {name: Reaper, status: noteon, channel: 1, data: 60, app: [reaper, OBS], keys: a}\n"
      "- {name: Obs, status: noteon, channel: 1, data: 60, app: obs, keys: a}\n"
      "- {name: Kdenlive, status: noteon, channel: 1, data: 60, app: kdenlive, keys: a}\n"
      "- {name: Any, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- {name: Late, status: noteon, channel: 1, data: 60, app: ardour, keys: a}\n"
      "- {name: Nobody, status: noteon, channel: 1, data: 61, app: '', keys: a}\n");
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(result.lines,
            (Lines{
                "mapping.yaml:2: warning: entry 2 'Obs': it is never reached: entry 1 'Reaper' "
                "(line 1) comes first and matches every message that this one matches",
                "mapping.yaml:5: warning: entry 5 'Late': it is never reached: entry 4 'Any' "
                "(line 4) comes first and matches every message that this one matches",
                "mapping.yaml:6: warning: entry 6 'Nobody': 'app' names no application: an "
                "empty name is no application's",
                "mapping.yaml: 6 entries, 0 problems, 3 warnings",
            }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

// The mapping uses three key names, a, ctrl and s, so a report per key would give three problems
// here instead of one.
TEST(MappingCheck, ABindingsFileThatFailsAsAWholeIsOneProblem) {
  const std::string mapping =
      "- {name: Play, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- {name: Save, channel: 16, data: 14 65, keys: ctrl s}\n";
  EXPECT_EQ(check(mapping, "").lines,
            (Lines{"keybindings.json: no key name can be looked up: cannot open "
                   "keybindings.json: No such file or directory",
                   "mapping.yaml: 2 entries, 1 problem, 0 warnings"}));
  // A file that can be read but holds a list where the bindings should be also fails as a whole.
  // Only the count is compared, which leaves the wording of that error open.
  EXPECT_EQ(check(mapping, "{\"keybindings\": []}").problems, 1u);
}

// One unreachable entry and its warning. `what` is shown on failure and also becomes the name of
// the test, so it must differ from the others even after its spaces and hyphens are replaced.
// `entries` must hold one entry named W on one line, or the expected counts and line number no
// longer fit.
struct WarningCase {
  std::string what;
  std::string entries;  // after an entry that takes note 60 on channel 1 and CC 14 at 65
  std::string warning;  // for the entry on line 3, after "mapping.yaml:3: warning: entry 3 'W': "
};

class MappingCheckWarns : public ::testing::TestWithParam<WarningCase> {};

TEST_P(MappingCheckWarns, ForAnEntryThatNoMessageCanReach) {
  const CheckResult result = check(
      "- {name: Note, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- {name: Knob, channel: 1, data: 14 65, keys: a}\n" +
      GetParam().entries);
  // Stops the test when the count is wrong, because the lines below index into the vector.
  ASSERT_EQ(result.lines.size(), 2u) << GetParam().what;
  EXPECT_EQ(result.lines[0], "mapping.yaml:3: warning: entry 3 'W': " + GetParam().warning)
      << GetParam().what;
  EXPECT_EQ(result.lines[1], "mapping.yaml: 3 entries, 0 problems, 1 warning");
  EXPECT_EQ(result.problems, 0u);
}

// Most cases use note 61 or another status so that neither fixed entry shadows them and the reason
// under test is the only one left. The shadowed cases do the opposite: 60 100 is one velocity of
// the note that entry 1 takes at any velocity, and 14 65 9 matches the same messages as 14 65, so
// the third number makes no difference. Status 145 is 144, note on, plus 1 for the second channel;
// a mapping gives the channel separately, so the sum is not a status.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingCheckWarns,
    ::testing::Values(
        WarningCase{"a pair behind a single note",
                    "- {name: W, status: noteon, channel: 1, data: 60 100, keys: a}\n",
                    "it is never reached: entry 1 'Note' (line 1) comes first and matches every "
                    "message that this one matches"},
        WarningCase{"a control value of 127", "- {name: W, channel: 1, data: 14 127, keys: a}\n",
                    "a control change value is looked up as 63 (0 to 63), 64 or 65 (65 to 127): "
                    "127 never matches"},
        WarningCase{"the same control twice", "- {name: W, channel: 1, data: 14 65 9, keys: a}\n",
                    "it is never reached: entry 2 'Knob' (line 2) comes first and matches every "
                    "message that this one matches"},
        WarningCase{"noteoff", "- {name: W, status: noteoff, channel: 1, data: 61, keys: a}\n",
                    "noteoff entries are never looked up: a note off finds the noteon entry of "
                    "its note"},
        WarningCase{"a quoted number",
                    "- {name: W, status: noteon, channel: 1, data: '61', keys: a}\n",
                    "data '61' is text that holds one number, which matches no message (data: 61 "
                    "unquoted is the note at any velocity)"},
        WarningCase{"no channel", "- {name: W, status: noteon, data: 61, keys: a}\n",
                    "it has no channel, and every channel message has one"},
        WarningCase{"a quoted channel",
                    "- {name: W, status: noteon, channel: '1', data: 61, keys: a}\n",
                    "channel '1' is not a number from 1 to 16"},
        WarningCase{"channel 17", "- {name: W, status: noteon, channel: 17, data: 61, keys: a}\n",
                    "channel 17 is not a number from 1 to 16"},
        WarningCase{"program change",
                    "- {name: W, status: programchange, channel: 1, data: 5 0, keys: a}\n",
                    "program change messages have one data byte: no entry matches them"},
        WarningCase{"timing clock", "- {name: W, status: 248, data: 1 2, keys: a}\n",
                    "RtMidi does not deliver timing clock messages (status 248)"},
        WarningCase{"system exclusive", "- {name: W, status: 240, data: 1 2, keys: a}\n",
                    "RtMidi does not deliver system exclusive messages (status 240)"},
        WarningCase{"a one-byte system message", "- {name: W, status: 250, data: 1 2, keys: a}\n",
                    "system messages of status 250 have fewer than two data bytes: no entry "
                    "matches them"},
        WarningCase{"a status with a channel in it",
                    "- {name: W, status: 145, channel: 1, data: 61, keys: a}\n",
                    "status 145 is the status of no MIDI message"},
        WarningCase{"a single number outside noteon",
                    "- {name: W, status: pitchbend, channel: 1, data: 5, keys: a}\n",
                    "data 5 is a single number, which matches only in noteon entries: give two, "
                    "such as '5 65'"},
        WarningCase{"no data", "- {name: W, status: pitchbend, channel: 1, keys: a}\n",
                    "it has no data: it matches no message"},
        WarningCase{"a note beyond 127",
                    "- {name: W, status: noteon, channel: 1, data: 200, keys: a}\n",
                    "note 200 is not 0 to 127"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
      // test, so "channel 17" becomes channel_17.
      std::string name;
      // The cast matters because std::isalnum is undefined for negative values, which a plain char
      // can hold.
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The order of A, B and C is part of the test: with C first, it would take note 60 at any velocity
// and shadow both A and B. D differs from C only in its channel, which is enough for a channel
// message. Status 242 is a system message with two data bytes, so E can be matched and F is
// shadowed rather than unmatchable.
TEST(MappingCheck, EntriesThatDifferInChannelOrVelocityAreAllReached) {
  const CheckResult result = check(
      "- {name: A, status: noteon, channel: 1, data: 60 100, keys: a}\n"
      "- {name: B, status: noteon, channel: 1, data: 60 90, keys: a}\n"
      "- {name: C, status: noteon, channel: 1, data: 60, keys: a}\n"
      "- {name: D, status: noteon, channel: 2, data: 60, keys: a}\n"
      "- {name: E, status: 242, channel: 3, data: 1 2, keys: a}\n"
      "- {name: F, status: 242, channel: 4, data: 1 2, keys: a}\n");
  // The single note C still gets every velocity but 90 and 100; system
  // messages have no channel, so F is E's.
  EXPECT_EQ(result.lines,
            (Lines{"mapping.yaml:6: warning: entry 6 'F': it is never reached: entry 5 'E' (line "
                   "5) comes first and matches every message that this one matches",
                   "mapping.yaml: 6 entries, 0 problems, 1 warning"}));
}

// Each entry that cannot become a command is a problem of its own, and the
// entries after it are checked all the same.
TEST(MappingCheck, EveryInvalidEntryIsAProblemAndTheCheckGoesOn) {
  // Entries 1, 3 and 4 are rejected by the loader, for null keys, five values instead of six, and
  // a comma left on a piece of data after the split at the space. Entry 2 loads but has a bad key,
  // and it keeps its number 2 although it is the first one accepted, so positions count the
  // rejected entries too. Its line must appear between those of entries 1 and 3, which shows that
  // the two kinds of finding are merged by position. Three rejections and one key make four
  // problems; entry 5 is valid and only adds to the total.
  const CheckResult result = check(
      "- {name: Play, status: noteon, channel: 1, data: 60, keys: }\n"
      "- {name: Save, channel: 16, data: 14 65, keys: ctlr s}\n"
      "- [Stop, Stops, noteon, 1, 62]\n"
      "- {channel: 1, data: '14, 65', keys: a}\n"
      "- {name: Last, status: noteon, channel: 1, data: 63, keys: a}\n");
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(result.lines,
            (Lines{
                "mapping.yaml:1: entry 1 'Play': invalid entry: 'keys' is null; write the key "
                "names as text, such as 'ctrl a', or as a list of names",
                "mapping.yaml:2: entry 2 'Save': key 'ctlr': no binding for key 'ctlr' in "
                "keybindings.json",
                "mapping.yaml:3: entry 3 'Stop': invalid entry: a sequence entry has 6 values in "
                "this order: name, description, status, channel, data, keys; this one has 5 "
                "values",
                "mapping.yaml:4: entry 4 (no name): invalid entry: 'data' piece '14,' is not a "
                "decimal integer",
                "mapping.yaml: 5 entries, 4 problems, 0 warnings",
            }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

// What --learn prints goes into a mapping file as it stands.
TEST(MappingCheck, AcceptsWhatLearningPrintsAsPrinted) {
  Learner learner(nullptr, nullptr);
  std::string mapping;
  // The low four bits of a channel message's first byte hold the channel counted from 0, so 0x99
  // is a note on for channel 10 and 0xBF a control change for channel 16. The list mixes usable
  // messages with ones that no entry can match, such as the note off 0x89 and the program change
  // 0xC0 with its single data byte.
  for (const std::vector<std::uint8_t>& message :
       std::vector<std::vector<std::uint8_t>>{{0x99, 36, 100},
                                              {0x89, 36, 0},
                                              {0xBF, 14, 127},
                                              {0xBF, 14, 0},
                                              {0xBF, 15, 0},
                                              {0xE0, 0, 64},
                                              {0xA0, 60, 10},
                                              {0xF2, 1, 2},
                                              {0xC0, 5}}) {
    // Not every message gives a line, which is why nine messages lead to only six entries in the
    // summary below. The newline is added here to keep each printed entry on a line of its own.
    if (auto line = learner.learn(message)) mapping += *line + "\n";
  }
  // Runs with the default bindings, so a report without problems also means that any key name the
  // learner printed resolves there. No warnings means that none of the printed entries shadows a
  // later one.
  const CheckResult result = check(mapping);
  EXPECT_EQ(result.lines, (Lines{"mapping.yaml: 6 entries, 0 problems, 0 warnings"})) << mapping;
}

}  // namespace
}  // namespace tessilo
