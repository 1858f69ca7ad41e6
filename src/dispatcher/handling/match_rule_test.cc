/*
 * Tests the matching rule by comparing its conclusions with the messages themselves. filed() runs
 * entry texts through the real loader, so the rule is given what load_commands() makes of a
 * mapping file. The tests of unreachable() and covers() then check each expected answer twice:
 * against the function, and against any_midi_message(), which tries matches() on the possible
 * messages. The application tests do the same with lists of names in place of messages. Most tests
 * are tables of cases, each printed by its own PrintTo() when it fails.
 */
#include "handling/match_rule.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using testing::LogCapture;
using testing::ScratchDirectory;
using Bytes = std::vector<std::uint8_t>;
using Reason = Unreachable::Reason;

// An entry as load_commands() files it, from its text in a mapping file
// without the keys (a flow mapping): what the rule sees of a quoted channel,
// a one-number list and the like.
struct Filed {
  KeyStroke entry;
  // The value that the entry's status name or number stands for, handed to the rule as
  // `filed_status`. An entry without a status ends up as a control change, which the cases that
  // start with the channel make use of.
  std::int64_t status;
};

// Loads all texts as one mapping file in a single run. Tests pick the results by position, the
// first as the earlier entry, so they depend on the index listing entries in the order of the
// text.
std::vector<Filed> filed(const std::vector<std::string>& entries) {
  ScratchDirectory dir;
  LogCapture log;  // the loader's lines
  std::string mapping;
  for (const std::string& entry : entries) {
    // Cuts off the closing brace to append the keys: "{status: noteon, data: 60}" becomes "-
    // {status: noteon, data: 60, keys: a}". Each text must therefore end in its brace, with
    // nothing after it.
    mapping += "- " + entry.substr(0, entry.size() - 1) + ", keys: a}\n";
  }
  dir.write("mapping.yaml", mapping);
  EntryIndex index;
  load_commands("mapping.yaml", index);
  std::vector<Filed> result;
  result.reserve(index.entries().size());
  for (const Entry& loaded : index.entries()) {
    result.push_back({loaded.command, loaded.status_value.value()});
  }
  return result;
}

// at() throws when the loader filed nothing, so a mistyped entry fails its test instead of reading
// past the end of the vector.
Filed filed(const std::string& entry) { return filed(std::vector{entry}).at(0); }

// How many data bytes a MIDI 1.0 message of first byte `first` has, as far as
// the decoder reads them: of system exclusive the first two.
int data_bytes_of(int first) {
  // For channel messages the high four bits decide: 0xC5 becomes 0xC0 and has one data byte.
  // System messages share the high bits 0xF0 and differ in the low ones, so they leave this switch
  // for the next, which looks at the whole byte.
  switch (first & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      break;
    default:
      return 2;
  }
  switch (first) {
    case 0xF0:
    case 0xF2:
      return 2;
    case 0xF1:
    case 0xF3:
      return 1;
    // 0xF8, for one, is a single byte. That is why an entry of status 248 is out of reach even
    // with two valid numbers.
    default:
      return 0;
  }
}

// Calls `visit` with every MIDI 1.0 message that the decoder tells apart, of
// every channel and data byte; stops at the first for which it returns true.
template <typename Visit>
bool any_midi_message(Visit visit) {
  // One buffer is refilled for each message, so the span given to `visit` is good only during that
  // call.
  std::array<std::uint8_t, 3> message{};
  for (int first = 0x80; first <= 0xFF; ++first) {
    message[0] = static_cast<std::uint8_t>(first);
    const int data_bytes = data_bytes_of(first);
    // Where the message has no such byte the bound is 1, not 0, so the inner body still runs once.
    // 0xF8 is visited once, 0xC0 128 times and 0x90 128 * 128 = 16384 times.
    for (int data1 = 0; data1 < (data_bytes >= 1 ? 128 : 1); ++data1) {
      message[1] = static_cast<std::uint8_t>(data1);
      for (int data2 = 0; data2 < (data_bytes == 2 ? 128 : 1); ++data2) {
        message[2] = static_cast<std::uint8_t>(data2);
        // The length leaves out the bytes the message lacks. With the full three bytes, the zeros
        // in the buffer would be decoded as data and a 0xC0 message could match a pair such as 5
        // 0.
        if (visit(std::span<const std::uint8_t>(message.data(), 1 + data_bytes))) return true;
      }
    }
  }
  // Reached after the full walk of 1,347,852 messages, which is what a case costs when nothing
  // matches; the others end at their first hit.
  return false;
}

// Decodes the raw bytes first, so the channel comes out of the first byte and missing data bytes
// stay absent, as for an incoming message.
bool matches_message(const Filed& entry, std::span<const std::uint8_t> message) {
  return matches(entry.entry, entry.status, decode_message(message));
}

// The values lie on both sides of each boundary. 63, 64 and 65 yield themselves, which makes them
// the values an entry can be written with; 62 and 66 already move.
TEST(ControlChangeFold, FoldsBelowAndAboveTheMiddleAndKeepsIt) {
  const struct {
    int value;
    int looked_up;
  } cases[] = {{0, 63},  {1, 63},  {62, 63},  {63, 63}, {64, 64},
               {65, 65}, {66, 65}, {126, 65}, {127, 65}};
  for (const auto& c : cases) EXPECT_EQ(folded_control_value(c.value), c.looked_up) << c.value;
}

struct MatchCase {
  std::string entry;  // as the mapping file writes it
  // Raw bytes, with the channel less one in the low four bits of a channel status: 0x9F is a note
  // on of channel 16.
  Bytes message;
  bool matches;
};

// Googletest finds this by its name and the argument's type. Bytes print in hexadecimal, so a note
// on of note 60 at velocity 100 shows as 90 3C 64.
void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << c.entry << " ~ " << fmt::format("{:02X}", fmt::join(c.message, " "));
}

class EntryMatches : public ::testing::TestWithParam<MatchCase> {};

// Each case loads its own mapping file with one entry, so no case can influence another.
TEST_P(EntryMatches, TheMessageAsTheLookupComparesIt) {
  const MatchCase& c = GetParam();
  const Filed entry = filed(c.entry);
  EXPECT_EQ(matches(entry.entry, entry.status, decode_message(c.message)), c.matches)
      << ::testing::PrintToString(c);
}

// Two entries for the same note, reused down to the last suite: the first takes any velocity, the
// second only 100. As texts they go through the loader like any other case.
constexpr char NOTE60[] = "{status: noteon, channel: 1, data: 60}";
constexpr char NOTE60_AT100[] = "{status: noteon, channel: 1, data: 60 100}";

// A note off changes only its status, so 0x80 60 100 still finds the entry at velocity 100. The
// pitch bend entry with 63 would match a value of 10 if the fold applied beyond control changes.
// Status 248 with two data bytes matches here because matches() compares whatever bytes it is
// given; that MIDI has no such message is for unreachable() to say.
INSTANTIATE_TEST_SUITE_P(
    Status, EntryMatches,
    ::testing::Values(
        // a single number is the note at any velocity; a note off and a note
        // on at velocity 0 find it as the note on of their bytes
        MatchCase{NOTE60, {0x90, 60, 100}, true}, MatchCase{NOTE60, {0x90, 60, 0}, true},
        MatchCase{NOTE60, {0x80, 60, 64}, true}, MatchCase{NOTE60, {0x90, 61, 100}, false},
        MatchCase{NOTE60_AT100, {0x90, 60, 100}, true},
        MatchCase{NOTE60_AT100, {0x80, 60, 100}, true},
        MatchCase{NOTE60_AT100, {0x90, 60, 99}, false},
        MatchCase{NOTE60_AT100, {0x90, 60, 0}, false},
        MatchCase{"{status: noteon, channel: 1, data: 60 0}", {0x90, 60, 0}, true},
        MatchCase{"{status: noteon, channel: 1, data: 60 0}", {0x80, 60, 0}, true},
        // a note off entry is never looked up
        MatchCase{"{status: noteoff, channel: 1, data: 60}", {0x80, 60, 64}, false},
        MatchCase{"{status: noteoff, channel: 1, data: 60}", {0x90, 60, 64}, false},
        // other statuses: pairs alone, compared as they are
        MatchCase{"{status: pitchbend, channel: 1, data: 0 64}", {0xE0, 0, 64}, true},
        MatchCase{"{status: pitchbend, channel: 1, data: 0 64}", {0xE0, 0, 65}, false},
        MatchCase{"{status: pitchbend, channel: 1, data: 0 63}", {0xE0, 0, 10}, false},
        MatchCase{"{status: noteon, channel: 1, data: 60 63}", {0x90, 60, 10}, false},
        MatchCase{"{status: pitchbend, channel: 1, data: 5}", {0xE0, 5, 0}, false},
        MatchCase{"{status: polypressure, channel: 1, data: 60 10}", {0xA0, 60, 10}, true},
        MatchCase{"{status: polypressure, channel: 1, data: 60 10}", {0xB0, 60, 10}, false},
        MatchCase{"{status: programchange, channel: 1, data: 5}", {0xC0, 5}, false},
        MatchCase{"{status: programchange, channel: 1, data: 5 0}", {0xC0, 5}, false},
        // system messages: the whole byte, and no channel to compare
        MatchCase{"{status: 248, data: 1 2}", {0xF8, 1, 2}, true},
        MatchCase{"{status: 242, data: 1 2}", {0xF2, 1, 2}, true},
        MatchCase{"{status: 242, channel: 5, data: 1 2}", {0xF2, 1, 2}, true},
        MatchCase{"{status: 242, data: 1 2}", {0xF3, 1, 2}, false}));

// 257 is 256 + 1, so a channel cut down to a byte would pass for channel 1. The quoted '1' counts
// as no channel at all, and an entry without a channel does not stand for all of them.
INSTANTIATE_TEST_SUITE_P(
    Channel, EntryMatches,
    ::testing::Values(MatchCase{NOTE60, {0x91, 60, 100}, false},
                      MatchCase{"{status: noteon, channel: 16, data: 60}", {0x9F, 60, 1}, true},
                      MatchCase{"{status: noteon, channel: 16, data: 60}", {0x90, 60, 1}, false},
                      MatchCase{"{status: noteon, data: 60}", {0x90, 60, 1}, false},
                      MatchCase{"{status: noteon, channel: '1', data: 60}", {0x90, 60, 1}, false},
                      MatchCase{"{status: noteon, channel: 0, data: 60}", {0x90, 60, 1}, false},
                      MatchCase{"{status: noteon, channel: 17, data: 60}", {0x90, 60, 1}, false},
                      // not even in its low eight bits
                      MatchCase{"{status: noteon, channel: 257, data: 60}", {0x90, 60, 1}, false}));

// 316 is 256 + 60 and -1 has the low eight bits 255, so both would match their messages if they
// were narrowed to a byte before the comparison. A quoted '60' loads as a list of one number,
// which, unlike the plain 60, is not a note at any velocity.
INSTANTIATE_TEST_SUITE_P(
    Data, EntryMatches,
    ::testing::Values(
        // a message longer than three bytes is read to its third
        MatchCase{NOTE60, {0x90, 60, 100, 5, 6}, true},
        // a shorter one lacks what it lacks: a single number needs the note
        // alone, no data matches a note on without data bytes
        MatchCase{NOTE60, {0x90, 60}, true}, MatchCase{NOTE60, {0x90}, false},
        MatchCase{NOTE60_AT100, {0x90, 60}, false},
        MatchCase{"{status: noteon, channel: 1}", {0x90}, true},
        MatchCase{"{status: noteon, channel: 1}", {0x90, 60, 100}, false},
        MatchCase{"{status: 248, data: 1 2}", {0xF8}, false},
        // of a longer list the first two numbers count
        MatchCase{"{channel: 16, data: 14 65 3}", {0xBF, 14, 127}, true},
        MatchCase{"{channel: 1, data: '7'}", {0xB0, 7, 64}, false},
        MatchCase{"{status: noteon, channel: 1, data: '60'}", {0x90, 60, 1}, false},
        MatchCase{"{status: noteon, channel: 1, data: ''}", {0x90, 60, 1}, false},
        // numbers beyond a byte match nothing, not even their low eight bits
        MatchCase{"{status: noteon, channel: 1, data: 316}", {0x90, 60, 1}, false},
        MatchCase{"{status: polypressure, channel: 1, data: -1 10}", {0xA0, 255, 10}, false}));

INSTANTIATE_TEST_SUITE_P(
    ControlChangeFold, EntryMatches,
    ::testing::Values(MatchCase{"{channel: 1, data: 7 63}", {0xB0, 7, 0}, true},
                      MatchCase{"{channel: 1, data: 7 63}", {0xB0, 7, 63}, true},
                      MatchCase{"{channel: 1, data: 7 63}", {0xB0, 7, 64}, false},
                      MatchCase{"{channel: 1, data: 7 64}", {0xB0, 7, 64}, true},
                      MatchCase{"{channel: 1, data: 7 64}", {0xB0, 7, 63}, false},
                      MatchCase{"{channel: 1, data: 7 64}", {0xB0, 7, 65}, false},
                      MatchCase{"{channel: 1, data: 7 65}", {0xB0, 7, 65}, true},
                      MatchCase{"{channel: 1, data: 7 65}", {0xB0, 7, 127}, true},
                      MatchCase{"{channel: 1, data: 7 65}", {0xB0, 7, 64}, false},
                      MatchCase{"{channel: 1, data: 7 127}", {0xB0, 7, 127}, false},
                      MatchCase{"{channel: 1, data: 7 0}", {0xB0, 7, 0}, false},
                      MatchCase{"{channel: 1, data: 7 63}", {0xB0, 7}, false}));

// `why` holds the expected reason together with its number, and both are compared.
struct ReachCase {
  std::string entry;
  std::optional<Unreachable> why;  // nothing: some message matches it
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.entry; }

class EntryReach : public ::testing::TestWithParam<ReachCase> {};

// The reason, and that no MIDI message matches exactly when there is one.
TEST_P(EntryReach, ReasonAgreesWithTheMessagesThatMatch) {
  const ReachCase& c = GetParam();
  const Filed entry = filed(c.entry);
  const std::optional<Unreachable> why = unreachable(entry.entry, entry.status);
  // Stops the test on a disagreement, because the block below reads through c.why, which may only
  // be done when it holds a reason.
  ASSERT_EQ(why.has_value(), c.why.has_value()) << c.entry;
  if (why) {
    EXPECT_EQ(why->reason, c.why->reason) << c.entry;
    // Reasons that carry no number leave it at 0, the default of never() as well, so this
    // comparison fits them too.
    EXPECT_EQ(why->number, c.why->number) << c.entry;
  }
  // The second opinion: it asks matches() about real messages and does not use unreachable(). An
  // expectation copied from a wrong result would fail here. Applications play no part, since
  // matches() does not look at them.
  const bool reached =
      any_midi_message([&](auto message) { return matches_message(entry, message); });
  EXPECT_EQ(reached, !why) << c.entry;
  // matched_messages() must give a result for exactly the entries without a reason, as the shadow
  // search builds on it.
  EXPECT_EQ(matched_messages(entry.entry, entry.status).has_value(), !why) << c.entry;
}

ReachCase reached(std::string entry) { return {std::move(entry), std::nullopt}; }
// `number` is given only for reasons that report one; otherwise it equals the default of
// Unreachable.
ReachCase never(std::string entry, Reason reason, std::int64_t number = 0) {
  return {std::move(entry), Unreachable{reason, number}};
}

// 145 is 0x91, a note on with a channel in it, and 256 is more than a byte. 243 has one data byte
// and 248 none, so their pairs lack a partner. Status 240 is reached despite channel 99, because
// the channel of a system entry is not examined. The last two entries have several defects each
// and pin down which is reported.
INSTANTIATE_TEST_SUITE_P(
    Status, EntryReach,
    ::testing::Values(
        reached(NOTE60), reached("{status: noteon, channel: 16, data: 60 0}"),
        reached("{status: pitchbend, channel: 1, data: 0 127}"),
        reached("{status: polypressure, channel: 1, data: 60 0}"),
        never("{status: noteoff, channel: 1, data: 60}", Reason::kNoteOffStatus),
        never("{status: 145, channel: 1, data: 60}", Reason::kNoSuchStatus),
        never("{status: 256, data: 1 2}", Reason::kNoSuchStatus),
        never("{status: programchange, channel: 1, data: 5 0}", Reason::kOneDataByte),
        never("{status: channelpressure, channel: 1, data: 5 0}", Reason::kOneDataByte),
        never("{status: 243, data: 1 2}", Reason::kShortSystemMessage),
        never("{status: 248, data: 1 2}", Reason::kShortSystemMessage),
        reached("{status: 242, data: 1 2}"), reached("{status: 240, channel: 99, data: 1 2}"),
        // the first reason: status before channel before data
        never("{status: noteoff, data: ''}", Reason::kNoteOffStatus),
        never("{status: noteon, channel: 17, data: ''}", Reason::kChannelOutOfRange, 17)));

// Covers both ends of the range 1 to 16. Channel 0 is a number out of range and is reported with
// it, while a quoted channel counts as none.
INSTANTIATE_TEST_SUITE_P(Channel, EntryReach,
                         ::testing::Values(never("{status: noteon, data: 60}", Reason::kNoChannel),
                                           never("{status: noteon, channel: '1', data: 60}",
                                                 Reason::kNoChannel),
                                           never("{status: noteon, channel: 0, data: 60}",
                                                 Reason::kChannelOutOfRange, 0),
                                           never("{status: noteon, channel: 17, data: 60}",
                                                 Reason::kChannelOutOfRange, 17),
                                           reached("{status: noteon, channel: 16, data: 60}")));

// A note on without data is out of reach although EntryMatches shows it matching a bare 0x90: that
// is no complete MIDI message, and the walk does not produce it. For 60 317 the second number is
// reported, as the first is in range. The 999 in third place is not read, so that entry is
// reached.
INSTANTIATE_TEST_SUITE_P(
    Data, EntryReach,
    ::testing::Values(
        never("{status: pitchbend, channel: 1}", Reason::kNoData),
        never("{status: noteon, channel: 1}", Reason::kNoData),
        never("{status: pitchbend, channel: 1, data: 5}", Reason::kSingleNumberOutsideNoteOn, 5),
        never("{status: noteon, channel: 1, data: 128}", Reason::kNoteOutOfRange, 128),
        never("{status: noteon, channel: 1, data: -1}", Reason::kNoteOutOfRange, -1),
        reached("{status: noteon, channel: 1, data: 127}"),
        never("{status: noteon, channel: 1, data: ''}", Reason::kEmptyList),
        never("{status: noteon, channel: 1, data: '60'}", Reason::kOneNumberList, 60),
        never("{status: polypressure, channel: 1, data: 128 10}", Reason::kDataByteOutOfRange, 128),
        never("{status: polypressure, channel: 1, data: 60 317}", Reason::kDataByteOutOfRange, 317),
        reached("{status: polypressure, channel: 1, data: 60 10 999}")));

// All these values are valid data bytes, so the reason must come from the fold. Of the values
// tried only 63, 64 and 65 are reached.
INSTANTIATE_TEST_SUITE_P(
    ControlChangeFold, EntryReach,
    ::testing::Values(never("{channel: 1, data: 7 0}", Reason::kControlValueNotLookedUp, 0),
                      never("{channel: 1, data: 7 62}", Reason::kControlValueNotLookedUp, 62),
                      reached("{channel: 1, data: 7 63}"), reached("{channel: 1, data: 7 64}"),
                      reached("{channel: 1, data: 7 65}"),
                      never("{channel: 1, data: 7 66}", Reason::kControlValueNotLookedUp, 66),
                      never("{channel: 1, data: 7 127}", Reason::kControlValueNotLookedUp, 127)));

struct CoverCase {
  std::string earlier;
  std::string later;  // of the same status
  bool covers;
};

// Prints the two entries in the order they are filed, the earlier one first.
void PrintTo(const CoverCase& c, std::ostream* out) { *out << c.earlier << " / " << c.later; }

class EntryCovers : public ::testing::TestWithParam<CoverCase> {};

// covers() against the messages: the earlier entry covers the later one
// exactly when it matches every message that the later one matches.
TEST_P(EntryCovers, WhenItMatchesEveryMessageOfTheLaterOne) {
  const CoverCase& c = GetParam();
  // Both go into one file, so that position 0 is the earlier entry.
  const std::vector<Filed> entries = filed({c.earlier, c.later});
  const auto earlier = matched_messages(entries[0].entry, entries[0].status);
  const auto later = matched_messages(entries[1].entry, entries[1].status);
  // Cases must consist of reachable entries: covers() takes the messages themselves, which an
  // unreachable entry does not have.
  ASSERT_TRUE(earlier && later) << c.earlier << " / " << c.later;
  EXPECT_EQ(covers(*earlier, *later), c.covers) << c.earlier << " / " << c.later;
  // Looks for one message that the later entry matches and the earlier does not. For 60 100 before
  // 60 the first such message is note 60 at velocity 0, so the earlier does not cover the later.
  const bool escapes = any_midi_message([&](auto message) {
    return matches_message(entries[1], message) && !matches_message(entries[0], message);
  });
  EXPECT_EQ(!escapes, c.covers) << c.earlier << " / " << c.later;
}

// In the entry 61 60 the 60 is a velocity, so an entry for note 60 does not cover it. The third
// number of 14 65 9 is ignored, which leaves two equal pairs.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCovers,
    ::testing::Values(CoverCase{NOTE60, NOTE60_AT100, true}, CoverCase{NOTE60_AT100, NOTE60, false},
                      CoverCase{NOTE60, NOTE60, true}, CoverCase{NOTE60_AT100, NOTE60_AT100, true},
                      CoverCase{NOTE60_AT100, "{status: noteon, channel: 1, data: 60 90}", false},
                      CoverCase{NOTE60, "{status: noteon, channel: 2, data: 60}", false},
                      CoverCase{NOTE60, "{status: noteon, channel: 1, data: 61}", false},
                      CoverCase{NOTE60, "{status: noteon, channel: 1, data: 61 60}", false},
                      CoverCase{"{channel: 1, data: 14 65}", "{channel: 1, data: 14 65 9}", true},
                      CoverCase{"{channel: 1, data: 14 63}", "{channel: 1, data: 14 64}", false},
                      CoverCase{"{channel: 1, data: 14 65}", "{channel: 1, data: 15 65}", false},
                      // system messages have no channel: the entry's is not looked at
                      CoverCase{"{status: 242, channel: 3, data: 1 2}",
                                "{status: 242, channel: 4, data: 1 2}", true},
                      CoverCase{"{status: 242, data: 1 2}", "{status: 242, channel: 4, data: 1 2}",
                                true},
                      CoverCase{"{status: 242, data: 1 2}", "{status: 242, data: 1 3}", false}));

// An application's names as the lookup compares them: in lower case.
TEST(AppNames, AreTheEntrysAppInLowerCase) {
  // The loaded entry keeps the names as written; the lower case comes from app_names(). The
  // matching functions compare names exactly and would miss "Reaper" otherwise.
  EXPECT_EQ(
      app_names(filed("{status: noteon, channel: 1, data: 60, app: [Reaper, OBS-Studio]}").entry),
      (std::vector<std::string>{"reaper", "obs-studio"}));
  // An entry without `app` gives an empty list, which applies() reads as every application.
  EXPECT_EQ(app_names(filed(NOTE60).entry), std::vector<std::string>{});
}

struct AppCase {
  std::vector<std::string> app;          // app_names(), or none: every application
  std::vector<std::string> focus_names;  // in lower case
  bool applies;
};

void PrintTo(const AppCase& c, std::ostream* out) {
  *out << fmt::format("[{}] / [{}]", fmt::join(c.app, ","), fmt::join(c.focus_names, ","));
}

class EntryApplies : public ::testing::TestWithParam<AppCase> {};

// Needs no mapping file: applies() works on plain lists of names, already in lower case.
TEST_P(EntryApplies, WhileOneOfItsApplicationsHasTheFocus) {
  EXPECT_EQ(applies(GetParam().app, GetParam().focus_names), GetParam().applies);
}

// Names are compared whole, so "reap" does not stand for "reaper". A list holding only an empty
// name is not an empty list: it applies to no named application instead of to all.
INSTANTIATE_TEST_SUITE_P(Cases, EntryApplies,
                         ::testing::Values(AppCase{{}, {}, true}, AppCase{{}, {"xterm"}, true},
                                           AppCase{{"reaper"}, {}, false},
                                           AppCase{{"reaper"}, {"reaper"}, true},
                                           // either name of WM_CLASS, instance or class
                                           AppCase{{"firefox"}, {"navigator", "firefox"}, true},
                                           AppCase{{"navigator"}, {"navigator", "firefox"}, true},
                                           AppCase{{"obs", "reaper"}, {"reaper"}, true},
                                           AppCase{{"obs", "reaper"}, {"kdenlive"}, false},
                                           AppCase{{"reap"}, {"reaper"}, false},
                                           AppCase{{""}, {"reaper"}, false}));

struct AppCoverCase {
  std::vector<std::string> earlier;
  std::vector<std::string> later;
  bool applies_wherever;
};

void PrintTo(const AppCoverCase& c, std::ostream* out) {
  *out << fmt::format("[{}] / [{}]", fmt::join(c.earlier, ","), fmt::join(c.later, ","));
}

class EntryAppliesWherever : public ::testing::TestWithParam<AppCoverCase> {};

// applies_wherever() against the applications: the earlier entry applies
// wherever the later one does, for each application named and for another.
TEST_P(EntryAppliesWherever, TheLaterOneDoes) {
  const AppCoverCase& c = GetParam();
  EXPECT_EQ(applies_wherever(c.earlier, c.later), c.applies_wherever);
  // Stands for an application that neither list names. With {reaper} before an entry for every
  // application, it is the only one that tells them apart; without it the earlier would seem to
  // apply wherever the later does.
  std::vector<std::string> applications = {"another"};
  applications.insert(applications.end(), c.earlier.begin(), c.earlier.end());
  applications.insert(applications.end(), c.later.begin(), c.later.end());
  // Left in, the empty name of {obs, ""} would count as an application that the earlier {obs}
  // misses, against the expected result.
  std::erase(applications, "");  // no application's name
  // Each application is tried alone as the focused one. A single one to which only the later entry
  // applies is enough to refute the claim.
  const bool escapes = std::any_of(applications.begin(), applications.end(), [&](auto& name) {
    return applies(c.later, {name}) && !applies(c.earlier, {name});
  });
  EXPECT_EQ(!escapes, c.applies_wherever);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryAppliesWherever,
                         ::testing::Values(AppCoverCase{{}, {}, true},
                                           AppCoverCase{{}, {"reaper"}, true},
                                           AppCoverCase{{"reaper"}, {}, false},
                                           AppCoverCase{{"reaper"}, {"reaper"}, true},
                                           AppCoverCase{{"reaper", "obs"}, {"obs"}, true},
                                           AppCoverCase{{"obs"}, {"reaper", "obs"}, false},
                                           AppCoverCase{{"obs"}, {"reaper"}, false},
                                           // an empty name is no application's: nothing to cover
                                           AppCoverCase{{"obs"}, {"obs", ""}, true}));

TEST(EntryReachApp, AnEntryWhoseNamesAreAllEmptyIsForNoApplication) {
  const Filed empty = filed("{status: noteon, channel: 1, data: 60, app: ['', '']}");
  const auto why = unreachable(empty.entry, empty.status);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->reason, Reason::kNoApplicationName);
  const Filed some = filed("{status: noteon, channel: 1, data: 60, app: ['', reaper]}");
  // One real name is enough to make the entry reachable; the empty one beside it is passed over.
  EXPECT_EQ(unreachable(some.entry, some.status), std::nullopt);
  // A reason of the message comes first.
  const Filed both = filed("{status: noteon, channel: 1, data: '', app: ''}");
  // The data are checked before the names, so of the two defects the empty list is reported.
  EXPECT_EQ(unreachable(both.entry, both.status)->reason, Reason::kEmptyList);
}

struct ShadowCase {
  std::vector<std::string> entries;  // of one status, in their order
  std::vector<int> shadowed_by;      // for each, the earlier one named; -1 for none
};

void PrintTo(const ShadowCase& c, std::ostream* out) {
  *out << fmt::format("{}", fmt::join(c.entries, " "));
}

class ShadowFinding : public ::testing::TestWithParam<ShadowCase> {};

// Feeds the entries to one finder in list order, since it judges each against those it has kept so
// far. Every entry of a case must be reachable, because the result of matched_messages() is read
// without a check.
TEST_P(ShadowFinding, NamesAnEarlierEntryThatCoversEachOne) {
  const ShadowCase& c = GetParam();
  const std::vector<Filed> entries = filed(c.entries);
  ShadowFinder finder;
  std::vector<int> named;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The position serves as the entry's number, so what add() returns can be compared with
    // `shadowed_by` directly.
    const auto earlier = finder.add(*matched_messages(entries[i].entry, entries[i].status), i);
    named.push_back(earlier ? static_cast<int>(*earlier) : -1);
  }
  EXPECT_EQ(named, c.shadowed_by) << ::testing::PrintToString(c);
}

// In the three equal pairs the third names entry 0, not 1, because a covered entry is not kept. In
// the case with four application lists the last, for obs and kdenlive, names none: entry 0 takes
// obs and entry 2 kdenlive, but no single earlier entry covers both.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadowFinding,
    ::testing::Values(
        ShadowCase{{NOTE60, NOTE60_AT100, NOTE60}, {-1, 0, 0}},
        // of two that cover it, the one that takes any velocity is named
        ShadowCase{{NOTE60_AT100, NOTE60, NOTE60_AT100}, {-1, -1, 1}},
        ShadowCase{{NOTE60_AT100, NOTE60_AT100, NOTE60_AT100}, {-1, 0, 0}},
        ShadowCase{{NOTE60, "{status: noteon, channel: 2, data: 60}",
                    "{status: noteon, channel: 1, data: 61 100}"},
                   {-1, -1, -1}},
        ShadowCase{{"{channel: 1, data: 14 65}", "{channel: 1, data: 14 64}",
                    "{channel: 1, data: 14 65 9}", "{channel: 2, data: 14 64}"},
                   {-1, -1, 0, -1}},
        ShadowCase{{"{status: 242, channel: 3, data: 1 2}", "{status: 242, channel: 4, data: 1 2}",
                    "{status: 242, data: 2 1}"},
                   {-1, 0, -1}},
        // an entry for applications shadows only one for some of them
        ShadowCase{{"{status: noteon, channel: 1, data: 60, app: Reaper}", NOTE60,
                    "{status: noteon, channel: 1, data: 60, app: reaper}"},
                   {-1, -1, 0}},
        ShadowCase{{"{status: noteon, channel: 1, data: 60, app: [reaper, obs]}",
                    "{status: noteon, channel: 1, data: 60, app: obs}",
                    "{status: noteon, channel: 1, data: 60, app: kdenlive}",
                    "{status: noteon, channel: 1, data: 60, app: [obs, kdenlive]}"},
                   {-1, 0, -1, -1}},
        ShadowCase{{NOTE60, "{status: noteon, channel: 1, data: 60, app: obs}"}, {-1, 0}}));

}  // namespace
}  // namespace tessilo
