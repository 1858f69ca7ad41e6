/*
 * Feeds raw MIDI bytes to MidiInputHandler and compares the key events and log lines that come
 * out. Mapping and bindings are written as files first and the handler is built over them, so a
 * test that changes the mapping file has to build a new handler or load and replace the commands,
 * while a changed bindings file takes effect at the next key looked up by name. Tables of cases
 * cover matching, releasing and focus scenarios; single tests cover refused keys, time stamps,
 * logging and replaced mappings. The log capture and the key recording are shared within a test,
 * so many tests clear them or count from a remembered position.
 */
#include "handling/midi_input_handler.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/fake_focus_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_send_input.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using testing::FakeFocusSource;
using testing::LogCapture;
using testing::ScratchDirectory;
using Bytes = std::vector<std::uint8_t>;

// Each name has a scan code of its own, so an event such as "down 24" tells which entry of MAPPING
// ran (here first67, key j). The name nosuchkey is left out on purpose: the entry unbound needs a
// key whose lookup fails after ctrl has gone down.
constexpr char BINDINGS[] = R"({"keybindings": {
  "a": "1E", "b": "30", "c": "2E", "d": "20", "e": "12", "f": "21", "g": "22", "h": "23",
  "i": "17", "j": "24", "k": "25", "l": "26", "m": "32", "n": "31", "o": "18", "p": "19",
  "q": "10", "r": "13", "s": "1F", "t": "14", "ctrl": "1D", "up": "E048"}})";

// The order counts, since the first matching entry wins. Entries without a status are found by
// control change messages, and cc14 is the fourth of them, which LookupReturnsTheRecordOfTheTable
// relies on as position 3. Quotes matter too: 66 is a plain number that matches with any velocity,
// while '66' is a list of one number that matches nothing.
constexpr char MAPPING[] = R"(
- {name: note60, status: noteon, channel: 1, data: 60, keys: a}
- {name: note61v100, status: noteon, channel: 1, data: '61 100', keys: b}
- {name: never, status: noteoff, channel: 1, data: 62, keys: c}
- {name: nochannel, status: noteon, data: 63, keys: d}
- {name: ch2, status: noteon, channel: 2, data: 64, keys: e}
- {name: textchannel, status: noteon, channel: '1', data: 65, keys: f}
- {name: onelist, status: noteon, channel: 1, data: '66', keys: g}
- {name: later66, status: noteon, channel: 1, data: 66, keys: h}
- {name: emptylist, status: noteon, channel: 1, data: '', keys: i}
- {name: first67, status: noteon, channel: 1, data: 67, keys: j}
- {name: second67, status: noteon, channel: 1, data: 67, keys: k}
- {name: cc7_127, channel: 1, data: 7 127, keys: l}
- {name: cc7_64, channel: 1, data: 7 64, keys: m}
- {name: cc7_63, channel: 1, data: 7 63, keys: n}
- {name: cc14, channel: 16, data: 14 65 3, keys: ctrl s}
- {name: pb, status: pitchbend, channel: 1, data: 0 64, keys: o}
- {name: poly, status: polypressure, channel: 1, data: 60 10, keys: p}
- {name: pc, status: programchange, channel: 1, data: 5, keys: q}
- {name: pclist, status: programchange, channel: 1, data: '5 0', keys: q}
- {name: chp, status: channelpressure, channel: 1, data: '5 0', keys: r}
- {name: clock, status: 248, data: '1 2', keys: s}
- {name: song, status: 242, channel: 5, data: '1 2', keys: t}
- {name: nokeys, channel: 1, data: 20 65, keys: ''}
- {name: unbound, channel: 1, data: 30 65, keys: ctrl nosuchkey a}
- {name: arrow, channel: 1, data: 21 65, keys: up}
- {name: widechannel, status: noteon, channel: 257, data: 69, keys: a}
- {name: widenote, status: noteon, channel: 1, data: 324, keys: a}
- {name: widepair, status: polypressure, channel: 1, data: 317 10, keys: a}
- {name: negative, status: polypressure, channel: 1, data: -1 10, keys: a}
- {name: chord, status: noteon, channel: 1, data: 71, keys: ctrl a}
)";

// A handler over MAPPING in a directory that holds BINDINGS, with the key
// events recorded instead of injected.
class HandlerTest : public ::testing::Test {
 protected:
  // Both files come before the handler, whose constructor reads the mapping. The log is cleared
  // last, so that a test sees only the lines of its own messages.
  HandlerTest() {
    dir_.write("keybindings.json", BINDINGS);
    dir_.write("mapping.yaml", MAPPING);
    handler_ = make_handler(kStartTime);
    log_.clear();
  }

  // The fraction is there for the time stamp: cut off it shows as @1000, whereas rounding would
  // give @1001.
  static constexpr double kStartTime = 1000.75;

  // Reads mapping.yaml as it is at the time of the call, so a test with its own mapping writes the
  // file first. The handler keeps the pointer to keys_ and must not outlive it.
  std::unique_ptr<MidiInputHandler> make_handler(double start_time) {
    return std::make_unique<MidiInputHandler>("test port", "mapping.yaml", &keys_, start_time);
  }

  // The INFO and ERROR lines of handling `message`, without the prefix, and
  // "|" between lines.
  static std::string actions(const std::string& log) {
    // Goes through the log line by line and keeps what follows one of the two prefixes. DEBUG
    // lines drop out, and so does the description under an ERROR, which stands on a line without a
    // prefix: "Error calling external command." appears in the result, its cause does not.
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      std::string line = log.substr(start, end - start);
      start = end + 1;
      for (std::string_view prefix : {"tessilo: INFO - ", "tessilo: ERROR - "}) {
        if (line.starts_with(prefix)) out += (out.empty() ? "" : "|") + line.substr(prefix.size());
      }
    }
    return out;
  }

  // The key events as "down 1E" / "up 1E".
  std::vector<std::string> events() const { return keys_.events(); }

  // The key events of handling `message`, joined by "|".
  std::string events_of(const Bytes& message) {
    // The recording grows through the whole test, so only the events past this position belong to
    // the message. The message is handled with a delta of 0, which leaves the handler's time stamp
    // where it was.
    const std::size_t before = keys_.events().size();
    (*handler_)(message, 0.0);
    const std::vector<std::string> all = keys_.events();
    std::string out;
    for (std::size_t i = before; i < all.size(); ++i) out += (out.empty() ? "" : "|") + all[i];
    return out;
  }

  ScratchDirectory dir_;
  LogCapture log_;
  sendKey::RecordingSendInput keys_;
  // Declared last and therefore destroyed first, while the recorder it points to still exists.
  std::unique_ptr<MidiInputHandler> handler_;
};

struct MessageCase {
  Bytes message;
  std::string events;  // "down 1E|up 1E"; "" when nothing is pressed or released
};

class HandlerMatches : public HandlerTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HandlerMatches, MessageRunsTheFirstMatchingCommand) {
  // Each case gets a fresh handler that holds no key. A lone note off still sends a key-up,
  // because release() then looks the name up in the bindings: 80 3C 40 gives "up 1E" without an
  // earlier press.
  EXPECT_EQ(events_of(GetParam().message), GetParam().events)
      << fmt::format("{:02X}", fmt::join(GetParam().message, " "));
}

// A worked control change: BF 0E 7F is channel 16, controller 14, and its value 127 folds to 65,
// so cc14 runs ctrl and s. Value 127 on controller 7 also folds to 65, which is why cc7_127 is not
// found. The numbers beyond a byte are tried with their low eight bits: 324 would become 68, 317
// would become 61, -1 would become 255 and channel 257 would become 1.
INSTANTIATE_TEST_SUITE_P(
    MessageKinds, HandlerMatches,
    ::testing::Values(
        // note on presses, note off releases; the single number ignores velocity
        MessageCase{{0x90, 60, 100}, "down 1E"}, MessageCase{{0x80, 60, 64}, "up 1E"},
        MessageCase{{0x91, 60, 100}, ""},
        // note on at velocity 0 is a note off: it finds what the note off
        // finds and releases
        MessageCase{{0x90, 60, 0}, "up 1E"}, MessageCase{{0x90, 61, 0}, ""},
        // a pair needs both numbers; note off finds it through note on
        MessageCase{{0x90, 61, 100}, "down 30"}, MessageCase{{0x90, 61, 99}, ""},
        MessageCase{{0x80, 61, 100}, "up 30"}, MessageCase{{0x80, 61, 64}, ""},
        // a command filed under note off is never found
        MessageCase{{0x80, 62, 64}, ""}, MessageCase{{0x90, 62, 64}, ""},
        // channel rules
        MessageCase{{0x90, 63, 1}, ""}, MessageCase{{0x90, 64, 1}, ""},
        MessageCase{{0x91, 64, 1}, "down 12"}, MessageCase{{0x90, 65, 1}, ""},
        // a one-number list matches nothing, and the walk goes on
        MessageCase{{0x90, 66, 1}, "down 23"}, MessageCase{{0x90, 0, 0}, ""},
        // the first of two matching commands wins
        MessageCase{{0x90, 67, 1}, "down 24"},
        // control change values fold to 63, 64 and 65
        MessageCase{{0xB0, 7, 127}, ""}, MessageCase{{0xB0, 7, 64}, "down 32|up 32"},
        MessageCase{{0xB0, 7, 0}, "down 31|up 31"}, MessageCase{{0xB0, 7, 63}, "down 31|up 31"},
        MessageCase{{0xB0, 7, 65}, ""}, MessageCase{{0xBF, 14, 127}, "down 1D|down 1F|up 1D|up 1F"},
        MessageCase{{0xBF, 14, 65}, "down 1D|down 1F|up 1D|up 1F"}, MessageCase{{0xBF, 14, 64}, ""},
        // pitch bend and poly pressure press, exactly, and release nothing
        MessageCase{{0xE0, 0, 64}, "down 18"}, MessageCase{{0xE0, 0, 65}, ""},
        MessageCase{{0xA0, 60, 10}, "down 19"},
        // two-byte messages never match
        MessageCase{{0xC0, 5}, ""}, MessageCase{{0xD0, 5}, ""},
        // system messages: the whole byte, no channel rule, three bytes needed
        MessageCase{{0xF8}, ""}, MessageCase{{0xF8, 1, 2}, "down 1F"},
        MessageCase{{0xF2, 1, 2}, "down 14"},
        // numbers beyond a byte match nothing, not even their low eight bits
        MessageCase{{0x90, 69, 1}, ""}, MessageCase{{0x90, 68, 1}, ""},
        MessageCase{{0xA0, 61, 10}, ""}, MessageCase{{0xA0, 255, 10}, ""},
        // an empty key list presses nothing
        MessageCase{{0xB0, 20, 100}, ""},
        // messages that do not occur in practice are handled quietly
        MessageCase{{}, ""}, MessageCase{{0xB0, 7}, ""}, MessageCase{{0x90}, ""},
        MessageCase{{0x90, 60, 100, 5, 6}, "down 1E"}));

TEST_F(HandlerTest, NoteOnAndOffPressAndReleaseTheBoundScanCode) {
  (*handler_)(Bytes{0x90, 60, 100}, 0.0);
  (*handler_)(Bytes{0x80, 60, 0}, 0.0);
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E", "up 1E"}));
}

TEST_F(HandlerTest, ControlChangePressesAllPausesThenReleasesInTheSameOrder) {
  (*handler_)(Bytes{0xBF, 14, 127}, 0.0);
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1D", "down 1F", "up 1D", "up 1F"}));
  const auto calls = keys_.calls();
  // An assertion that ends the test, because the next line indexes the calls.
  ASSERT_EQ(calls.size(), 4u);
  // Call 1 is the last press and call 2 the first release, so the pause lies between them. Only a
  // lower bound is checked, since a sleep may last longer than asked.
  EXPECT_GE(calls[2].time - calls[1].time, std::chrono::milliseconds(10));
}

TEST_F(HandlerTest, ExtendedScanCodeIsPassedWhole) {
  (*handler_)(Bytes{0xB0, 21, 127}, 0.0);
  // The code keeps its E0 part in both directions; cut to one byte it would be 48.
  EXPECT_EQ(events(), (std::vector<std::string>{"down E048", "up E048"}));
}

TEST_F(HandlerTest, NoteOnAtVelocityZeroReleasesWhatTheNoteOnPressed) {
  (*handler_)(Bytes{0x90, 60, 100}, 0.0);
  (*handler_)(Bytes{0x90, 60, 0}, 0.0);
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E", "up 1E"}));
}

// Keys that are down when the run ends are released by release_held_keys():
// the last pressed first, as the scan codes that went down.
TEST_F(HandlerTest, HeldKeysAreReleasedLastPressedFirstAsTheyWerePressed) {
  (*handler_)(Bytes{0x90, 60, 100}, 0.0);  // a (1E)
  (*handler_)(Bytes{0xA0, 60, 10}, 0.0);   // p (19)
  (*handler_)(Bytes{0xBF, 14, 127}, 0.0);  // ctrl s, tapped: nothing stays down
  (*handler_)(Bytes{0xE0, 0, 64}, 0.0);    // o (18)
  (*handler_)(Bytes{0x80, 60, 0}, 0.0);    // a up again
  // An edit of the bindings, or their loss, changes nothing of what is up.
  std::filesystem::remove("keybindings.json");
  log_.clear();
  handler_->release_held_keys();
  // Of a, p and o only p and o are still down, because a had its note off and ctrl and s were
  // tapped. The names come from the record of held keys, as do the codes 18 and 19, so the deleted
  // bindings file is not needed.
  EXPECT_EQ(actions(log_.text()), "release: o|release: p");
  auto all = events();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"up 18", "up 19"}));
  // The shared view of the held codes follows the record: once both keys are up it is empty as
  // well.
  EXPECT_TRUE(handler_->held_codes()->codes().empty());
  log_.clear();
  handler_->release_held_keys();  // nothing is held any more
  EXPECT_EQ(log_.text(), "");
}

// What comes between a chord's note on and its note off, and what the note
// off and the end then release.
struct ReleaseCase {
  const char* what;
  enum class Press { kChord, kNothing } press;
  enum class Between { kNothing, kRebind, kDeleteBindings, kRefuseCtrlUp } between;
  // Holds accepted events only. A key-up that the system refuses leaves no trace here and shows up
  // in note_off_log instead, if the key was held.
  std::string note_off_events;
  std::string note_off_log;
  std::string end_events;  // of release_held_keys(), every event allowed again
};

class HandlerReleases : public HandlerTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(HandlerReleases, AsTheKeysWentDown) {
  const ReleaseCase& c = GetParam();
  if (c.press == ReleaseCase::Press::kChord) (*handler_)(Bytes{0x90, 71, 100}, 0.0);
  switch (c.between) {
    case ReleaseCase::Between::kNothing:
      break;
    case ReleaseCase::Between::kRebind:
      // Both codes differ from those in BINDINGS, so the events tell where a code came from: 1D
      // and 1E from the record of held keys, 2D and 2C from the file as it is now.
      dir_.write("keybindings.json", R"({"keybindings": {"ctrl": "2D", "a": "2C"}})");
      break;
    case ReleaseCase::Between::kDeleteBindings:
      std::filesystem::remove("keybindings.json");
      break;
    case ReleaseCase::Between::kRefuseCtrlUp:
      // Set after the chord was pressed, so ctrl went down normally and only its key-up meets the
      // refusal.
      keys_.refuse(0x1D);
      break;
  }
  log_.clear();
  EXPECT_EQ(events_of({0x80, 71, 0}), c.note_off_events);
  EXPECT_EQ(actions(log_.text()), c.note_off_log);
  // Lifts the refusal, so that a key left held by the note off can come up at the end and appear
  // in end_events.
  keys_.refuse(std::nullopt);
  const std::size_t before = events().size();
  handler_->release_held_keys();
  const auto all = events();
  EXPECT_EQ(fmt::format("{}", fmt::join(all.begin() + before, all.end(), "|")), c.end_events);
}

// With ctrl refused after a press, a still comes up, the loss is logged, and ctrl stays in the
// record until the end sends "up 1D". Without a press the same refusal is no loss, so no error is
// logged and nothing is left for the end. With no bindings and nothing held, both name lookups
// fail, each caught on its own, which gives two errors.
INSTANTIATE_TEST_SUITE_P(
    Chords, HandlerReleases,
    ::testing::Values(
        ReleaseCase{"the binding edited", ReleaseCase::Press::kChord, ReleaseCase::Between::kRebind,
                    "up 1D|up 1E", "release: ctrl|release: a", ""},
        ReleaseCase{"the bindings file deleted", ReleaseCase::Press::kChord,
                    ReleaseCase::Between::kDeleteBindings, "up 1D|up 1E",
                    "release: ctrl|release: a", ""},
        ReleaseCase{"the key-up of ctrl refused", ReleaseCase::Press::kChord,
                    ReleaseCase::Between::kRefuseCtrlUp, "up 1E",
                    "release: ctrl|Could not release the key ctrl.|release: a", "up 1D"},
        ReleaseCase{"never pressed, the key-up of ctrl refused: no loss",
                    ReleaseCase::Press::kNothing, ReleaseCase::Between::kRefuseCtrlUp, "up 1E",
                    "release: ctrl|release: a", ""},
        ReleaseCase{"never pressed: looked up as now", ReleaseCase::Press::kNothing,
                    ReleaseCase::Between::kRebind, "up 2D|up 2C", "release: ctrl|release: a", ""},
        ReleaseCase{"never pressed, no bindings: each key fails alone",
                    ReleaseCase::Press::kNothing, ReleaseCase::Between::kDeleteBindings, "",
                    "release: ctrl|Error calling external command.|release: a|"
                    "Error calling external command.",
                    ""}),
    [](const auto& info) { return std::to_string(info.index); });

// A controller's panic (All Notes Off, All Sound Off) releases what is held,
// unless an entry of the file takes the message.
TEST_F(HandlerTest, PanicControlChangesReleaseEveryHeldKey) {
  // The chord presses ctrl and then a, so a panic brings them up in reverse: 1E before 1D. The
  // last two cases leave the chord down and expect no key-up.
  struct {
    Bytes panic;
    std::string released;
  } cases[] = {
      {{0xB0, 123, 0}, "up 1E|up 1D"},    // All Notes Off, channel 1
      {{0xBF, 120, 127}, "up 1E|up 1D"},  // All Sound Off, channel 16, any value
      {{0xB3, 121, 0}, ""},               // Reset All Controllers: no panic
      {{0xB0, 7, 127}, ""},               // an entry's (cc7_127 taps l)
  };
  for (const auto& c : cases) {
    (*handler_)(Bytes{0x90, 71, 100}, 0.0);  // ctrl a down
    const std::size_t before = events().size();
    log_.clear();
    (*handler_)(c.panic, 0.0);
    const auto all = events();
    std::string released;
    for (auto e = all.begin() + before; e != all.end(); ++e) {
      // Counts only key-ups whose code begins with 1, which covers both keys of the chord, 1D and
      // 1E.
      if (e->starts_with("up 1")) released += (released.empty() ? "" : "|") + *e;
    }
    EXPECT_EQ(released, c.released) << fmt::format("{:02X}", fmt::join(c.panic, " "));
    if (!c.released.empty()) {
      // Panic is considered only after the lookup has found no entry, so "no cmd" is logged before
      // the releases.
      EXPECT_NE(log_.text().find("tessilo: DEBUG - no cmd\n"), std::string::npos);
      EXPECT_EQ(actions(log_.text()), "release: a|release: ctrl");
    }
    // The cases share one handler. This brings the chord up where the message did not, so that the
    // next case starts with nothing held.
    handler_->release_held_keys();
  }
}

TEST_F(HandlerTest, ARefusedKeyDownIsNoErrorAndNotHeld) {
  keys_.refuse(0x1D);
  EXPECT_EQ(events_of({0x90, 71, 100}), "down 1E");
  // Both presses are logged although only a went down: the line is written before the event is
  // sent. The refusal is neither logged as an error nor a reason to stop the sequence.
  EXPECT_EQ(actions(log_.text()), "press: ctrl|press: a");
  keys_.refuse(std::nullopt);
  log_.clear();
  handler_->release_held_keys();
  // Only a was entered in the record, since press() adds a key only when its key-down was
  // accepted.
  EXPECT_EQ(actions(log_.text()), "release: a");
}

TEST_F(HandlerTest, KeysLeftDownByAFailedActionAreReleasedAtTheEnd) {
  (*handler_)(Bytes{0xB0, 30, 127}, 0.0);  // ctrl, then an unbound key
  // The value 127 folds to 65 and finds the entry unbound. Its second key has no binding, so the
  // action ends there: a is not pressed, and the release phase of the tap is skipped, which leaves
  // ctrl down and in the record.
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1D"}));
  log_.clear();
  handler_->release_held_keys();
  EXPECT_EQ(actions(log_.text()), "release: ctrl");
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1D", "up 1D"}));
}

// A key that cannot be released at the end is logged and the others come up
// all the same; one whose key-up the system refused stays held.
TEST_F(HandlerTest, AFailedReleaseAtTheEndIsLoggedAndTheOthersAreReleased) {
  // The two ways to fail differ in what remains. An exception is logged and the key is struck from
  // the record, so the next call does not try it again; an event that was not inserted leaves the
  // key held, and the next call sends "up 30".
  const struct {
    sendKey::Refusal refusal;
    std::string description;
    std::vector<std::string> still_held;  // released by the next release_held_keys()
  } cases[] = {
      {sendKey::Refusal::kThrown, "refused", {}},
      {sendKey::Refusal::kNotInserted, "the system did not insert the key event", {"up 30"}},
  };
  dir_.write("mapping.yaml", "- {status: noteon, channel: 1, data: 60, keys: a b c}\n");
  handler_ = make_handler(kStartTime);
  for (const auto& c : cases) {
    (*handler_)(Bytes{0x90, 60, 100}, 0.0);
    keys_.refuse(0x30, c.refusal);
    // Drops the three presses, so that the comparison below sees the releases alone. The refusal
    // set just before stays in force.
    keys_.Clear();
    log_.clear();
    handler_->release_held_keys();
    // The keys went down as a, b, c and come up as c, b, a; b fails in the middle, and a is still
    // reached.
    EXPECT_EQ(events(), (std::vector<std::string>{"up 2E", "up 1E"}));
    EXPECT_EQ(log_.text(),
              "tessilo: INFO - release: c\n"
              "tessilo: INFO - release: b\n"
              "tessilo: ERROR - Could not release the held key b.\n" +
                  c.description +
                  "\n"
                  "tessilo: INFO - release: a\n");
    keys_.refuse(std::nullopt);
    keys_.Clear();
    handler_->release_held_keys();
    EXPECT_EQ(events(), c.still_held);
  }
}

TEST_F(HandlerTest, APressThatFailsHoldsNothing) {
  keys_.refuse(0x1E, sendKey::Refusal::kThrown);
  // The exception leaves press() before the key is entered in the record, so nothing is held and
  // the later release has nothing to log.
  EXPECT_EQ(events_of({0x90, 60, 100}), "");
  EXPECT_NE(log_.text().find("tessilo: ERROR - Error calling external command.\nrefused\n"),
            std::string::npos)
      << log_.text();
  keys_.refuse(std::nullopt);
  EXPECT_TRUE(handler_->held_codes()->codes().empty());
  log_.clear();
  handler_->release_held_keys();
  EXPECT_EQ(log_.text(), "");
}

TEST_F(HandlerTest, DebugLineShowsTheMessageAsReceived) {
  // The status is shown without its channel, which is the low four bits plus one: BF gives B0 and
  // 16, and 05 gives 00 and 6. System messages such as F8 keep the whole byte and show "-" for the
  // channel. A second data byte of 0 looks the same as a missing one, while a missing first one
  // reads None.
  struct {
    Bytes message;
    std::string line;
  } cases[] = {
      {{0xBF, 14, 127}, "CH:16 s:B0 d1:14 d2:127"}, {{0x90, 60, 0}, "CH: 1 s:90 d1:60 d2:"},
      {{0xC3, 5}, "CH: 4 s:C0 d1:5 d2:"},           {{0xF8}, "CH: - s:F8 d1:None d2:"},
      {{0x9F, 1, 2}, "CH:16 s:90 d1:1 d2:2"},       {{0x05}, "CH: 6 s:00 d1:None d2:"},
  };
  for (const auto& c : cases) {
    log_.clear();
    (*handler_)(c.message, 0.0);
    std::string text = log_.text();
    // Compares the start only, because lines about the lookup or the keys may follow.
    EXPECT_TRUE(text.starts_with("tessilo: DEBUG - [test port] @1000 " + c.line + "\n")) << text;
  }
}

// Names from outside in the log's fixed forms: a line feed continues the
// record on the next line, as every message's does, but that line never
// begins as a record; anything else that moves the terminal is escaped.
TEST(HandlerLog, NamesFromOutsideForgeNoLogLine) {
  ScratchDirectory dir;
  dir.write("keybindings.json", R"({"keybindings": {"a": "1E", "a\u001b[2J": "1F"}})");
  // The YAML escape \e becomes the ESC character, and the blank splits the text into two key
  // names, a and one with ESC in it. The bindings above hold that second name too, so both presses
  // are reached and logged without an error.
  dir.write("mapping.yaml",
            "- {name: N, status: noteon, channel: 1, data: 60, keys: \"a a\\e[2J\"}\n");
  LogCapture log;
  sendKey::RecordingSendInput keys;
  // The port name tries two kinds of line break: a line feed followed by text that looks like a
  // log record, and the Unicode line separator U+2028.
  MidiInputHandler handler("pad\ntessilo: INFO - FAKE\u2028x", "mapping.yaml", &keys, 0.0);
  log.clear();
  handler(Bytes{0x90, 60, 100}, 0.0);
  const std::string text = log.text();
  // The line feed stays, but a blank follows it, so the next line does not begin with "tessilo:".
  // The separator U+2028 is written out as an escape.
  EXPECT_TRUE(text.starts_with("tessilo: DEBUG - [pad\n tessilo: INFO - FAKE\\u2028x] @0 CH: 1"))
      << text;
  EXPECT_NE(text.find("\ntessilo: INFO - press: a\ntessilo: INFO - press: a\\x1b[2J\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST_F(HandlerTest, TimeStampIsTheStartPlusEveryDeltaWithTheFractionCut) {
  handler_ = make_handler(100.0);
  (*handler_)(Bytes{0xC0, 1}, 0.5);
  (*handler_)(Bytes{0xC0, 1}, 0.25);
  std::string first_two = log_.text();
  // Both messages show second 100, at 100.5 and 100.75. The first and last place of the text
  // differ only if it occurs twice; if it were absent, both searches would return the same value
  // and the check would fail.
  EXPECT_NE(first_two.find("[test port] @100 "), first_two.rfind("[test port] @100 "));
  log_.clear();
  (*handler_)(Bytes{0xC0, 1}, 0.3);
  EXPECT_NE(log_.text().find("[test port] @101 CH: 1 s:C0 d1:1 d2:\n"), std::string::npos);
  EXPECT_NE(log_.text().find("tessilo: DEBUG - no cmd\n"), std::string::npos);
  // The deltas add up with their fractions: 100 + 0.5 + 0.25 + 0.3. Only the log line cuts them,
  // so small deltas are not lost.
  EXPECT_DOUBLE_EQ(handler_->_wallclock, 101.05);
}

TEST(HandlerConstruction, TheTimeStampStartsAtTheWallClock) {
  ScratchDirectory dir;
  dir.write("mapping.yaml", "[]");
  using namespace std::chrono;
  double now = duration<double>(system_clock::now().time_since_epoch()).count();
  // Uses the default start time and no key sender. The five seconds leave room for a slow machine
  // between the two clock readings.
  EXPECT_NEAR(MidiInputHandler("p", "mapping.yaml")._wallclock, now, 5.0);
}

TEST_F(HandlerTest, DebugLinesAreNotWrittenAtInfoLevel) {
  logger().set_threshold(LogLevel::kInfo);
  (*handler_)(Bytes{0xC0, 1}, 0.0);
  (*handler_)(Bytes{0x90, 60, 1}, 0.0);
  // The first message matches nothing, and its "no cmd" is a DEBUG line, so it leaves no trace;
  // the second leaves only the INFO line of its press.
  EXPECT_EQ(log_.text(), "tessilo: INFO - press: a\n");
}

TEST_F(HandlerTest, SameMessageTwiceGivesTheSameActionsAlsoAfterTheCacheOverflows) {
  EXPECT_EQ(events_of({0xB0, 7, 10}), "down 31|up 31");
  // Sends 128 times 3, that is 384, different messages that match nothing, to push the earlier
  // result out of the cache before it is asked for again.
  for (int note = 0; note < 128; ++note) {
    for (int channel = 0; channel < 3; ++channel)
      (*handler_)(Bytes{std::uint8_t(0xC0 | channel), std::uint8_t(note)}, 0);
  }
  EXPECT_EQ(events_of({0xB0, 7, 10}), "down 31|up 31");
  EXPECT_EQ(events_of({0xB0, 7, 10}), "down 31|up 31");
  // A different message with the same outcome: 10 and 11 both fold to 63 and find cc7_63.
  EXPECT_EQ(events_of({0xB0, 7, 11}), "down 31|up 31");
}

TEST_F(HandlerTest, LookupReturnsTheRecordOfTheTable) {
  const KeyStroke* command = handler_->lookup_command(0xB0, 16, 14, 100);
  ASSERT_NE(command, nullptr);
  // Compares addresses: the lookup hands out a pointer into keystrokes, not a copy. The value 100
  // folds to 65, which together with channel 16 and controller 14 finds cc14.
  EXPECT_EQ(command, &handler_->keystrokes.command(0xB0, 3));
  EXPECT_EQ(command->name, "cc14");
  // A note off is looked up as a note on, so the entry filed under note off for note 62 is not
  // reached.
  EXPECT_EQ(handler_->lookup_command(0x80, 1, 62, 0), nullptr);
}

TEST_F(HandlerTest, FailingPressAbandonsTheRestOfTheAction) {
  MidiInputHandler::do_command({"a", "missing", "c"}, KEY_DOWN_UP, &keys_);
  std::string text = log_.text();
  EXPECT_TRUE(
      text.starts_with("tessilo: INFO - press: a\n"
                       "tessilo: INFO - press: missing\n"
                       "tessilo: ERROR - Error calling external command.\n"))
      << text;
  EXPECT_NE(text.find("missing"), text.rfind("press: missing")) << "the description names the key";
  EXPECT_EQ(text.find("delay"), std::string::npos);
  // The failing press returns from the action before the pause and the release phase. Because
  // do_command() keeps no record of held keys, a stays down here without being noted anywhere.
  EXPECT_EQ(text.find("release"), std::string::npos);
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E"}));
  EXPECT_EQ(events_of({0x90, 60, 1}), "down 1E");  // the next message works
}

TEST_F(HandlerTest, FailingReleaseLeavesNoOtherKeyDown) {
  MidiInputHandler::do_command({"a", "missing", "c"}, KEY_UP, &keys_);
  EXPECT_EQ(actions(log_.text()),
            "release: a|release: missing|Error calling external command.|release: c");
  // In the release phase each key has its own try block, so the unbound name costs only its own
  // key-up.
  EXPECT_EQ(events(), (std::vector<std::string>{"up 1E", "up 2E"}));
}

TEST_F(HandlerTest, ActionKindsRunTheirPhases) {
  MidiInputHandler::do_command({"a", "b"}, KEY_DOWN, &keys_);
  MidiInputHandler::do_command({"a", "b"}, KEY_UP, &keys_);
  MidiInputHandler::do_command({}, KEY_DOWN, &keys_);
  MidiInputHandler::do_command({}, KEY_UP, &keys_);
  // KEY_DOWN and KEY_UP each run one phase without the pause, and an empty key list logs nothing
  // at all.
  EXPECT_EQ(actions(log_.text()), "press: a|press: b|release: a|release: b");
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E", "down 30", "up 1E", "up 30"}));
}

TEST_F(HandlerTest, EveryKeyStepReadsTheBindingsFileAfresh) {
  MidiInputHandler::do_command({"a"}, KEY_DOWN, &keys_);
  dir_.write("keybindings.json", R"({"keybindings": {"a": "2C"}})");
  MidiInputHandler::do_command({"a"}, KEY_UP, &keys_);
  std::filesystem::remove("keybindings.json");
  MidiInputHandler::do_command({"a"}, KEY_DOWN, &keys_);
  // Without a record of held keys the release uses the binding of the moment, so a goes down as 1E
  // and up as 2C. The third step finds no file, which is logged as an error and sends no event.
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E", "up 2C"}));
  EXPECT_NE(log_.text().find("tessilo: ERROR - Error calling external command.\n"),
            std::string::npos);
}

// A mapping loaded again takes over between two messages: what the old one
// pressed comes up first, and no cached lookup of the old table is used.
TEST_F(HandlerTest, ReplacedCommandsReleaseTheHeldKeysFirstAndAreLookedUpAfresh) {
  EXPECT_EQ(events_of({0x90, 60, 100}), "down 1E");
  EXPECT_EQ(events_of({0x91, 64, 1}), "down 12");  // now in the cache
  dir_.write("next.yaml",
             "- {status: noteon, channel: 2, data: 64, keys: b}\n"
             "- {status: noteon, channel: 1, data: 60, keys: c}\n");
  EntryIndex table;
  load_commands("next.yaml", table);
  const std::size_t before = keys_.events().size();
  handler_->replace_commands(std::move(table));
  const std::vector<std::string> all = keys_.events();
  // The keys went down as a (1E) and e (12) and come up in reverse before the new entries are in
  // force.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"up 12", "up 1E"}));
  // The same bytes found key e a moment ago; a result kept from the old table would give "down 12"
  // again.
  EXPECT_EQ(events_of({0x91, 64, 1}), "down 30");
  EXPECT_EQ(events_of({0x90, 60, 1}), "down 2E");
  EXPECT_EQ(events_of({0xBF, 14, 127}), "");  // gone with the old table
  EXPECT_EQ(handler_->port, "test port");
  EXPECT_DOUBLE_EQ(handler_->_wallclock, kStartTime);
}

// Entries for an application stand before the general one for the same message, since the first
// that applies wins and a general entry placed first would hide them. Note 61 has no general
// entry, so it does nothing unless obs has the focus. Five of the eight entries have an app.
constexpr char APP_MAPPING[] = R"(
- {name: reaper play, status: noteon, channel: 1, data: 60, app: reaper, keys: a}
- {name: obs scene, status: noteon, channel: 1, data: 60, app: [OBS, obs-studio], keys: b}
- {name: any note, status: noteon, channel: 1, data: 60, keys: c}
- {name: reaper cc, channel: 1, data: 7 65, app: Reaper, keys: d}
- {name: any cc, channel: 1, data: 7 65, keys: e}
- {name: obs only, status: noteon, channel: 1, data: 61, app: obs, keys: f}
- {name: obs pair, status: noteon, channel: 1, data: 62 100, app: obs, keys: g}
- {name: any pair, status: noteon, channel: 1, data: 62 100, keys: h}
)";

// A handler over APP_MAPPING that follows a FakeFocusSource.
class AppHandlerTest : public HandlerTest {
 protected:
  // The base fixture has already built a handler over MAPPING, so the mapping is rewritten and the
  // handler replaced. The raw pointer is taken before the source moves into the feed, which owns
  // it from then on.
  AppHandlerTest() {
    dir_.write("mapping.yaml", APP_MAPPING);
    handler_ = make_handler(kStartTime);
    auto source = std::make_unique<FakeFocusSource>(&started_);
    focus_ = source.get();
    handler_->follow_focus(feed_.emplace(std::move(source)));
    log_.clear();
  }

  void report(std::vector<std::string> names) const { focus_->report(std::move(names)); }

  bool started_ = false;
  FakeFocusSource* focus_ = nullptr;
  std::optional<FocusFeed> feed_;  // before the handler goes, stops reporting
};

// One step of a scenario: a report of the focus, or a message.
struct FocusStep {
  // Set for a report, even one with an empty list, which means that no application has the focus;
  // without a value the step is a message.
  std::optional<std::vector<std::string>> focus;
  Bytes message;
};
FocusStep focus(std::vector<std::string> names) { return {std::move(names), {}}; }
FocusStep play(Bytes message) { return {std::nullopt, std::move(message)}; }

struct FocusScenario {
  const char* what;
  std::vector<FocusStep> steps;
  std::string events;  // of the whole scenario, "down 1E|up 1E"
};

class AppHandlerFollows : public AppHandlerTest,
                          public ::testing::WithParamInterface<FocusScenario> {};

TEST_P(AppHandlerFollows, TheFocusLastReportedBeforeEachMessage) {
  std::string events;
  for (const FocusStep& step : GetParam().steps) {
    if (step.focus) {
      report(*step.focus);
      continue;
    }
    const std::string of_message = events_of(step.message);
    if (!of_message.empty()) events += (events.empty() ? "" : "|") + of_message;
  }
  EXPECT_EQ(events, GetParam().events) << GetParam().what;
}

// A note off uses the entries that applied at its note on. Note 60 pressed under reaper sends
// "down 1E", and its note off under obs sends "up 1E", not "up 30". Note 61 pressed under xterm
// found nothing, so its note off under obs releases nothing. The start is kept per channel as
// well: the channel 2 note of the last scenario matched no entry, and its note off leaves key a
// down for channel 1.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AppHandlerFollows,
    ::testing::Values(
        FocusScenario{
            "before any report no application has the focus", {play({0x90, 60, 100})}, "down 2E"},
        FocusScenario{"an application's entry comes first, the general one elsewhere",
                      {focus({"reaper", "Reaper"}), play({0x90, 60, 100}), play({0x80, 60, 0}),
                       focus({"xterm", "XTerm"}), play({0x90, 60, 100}), play({0x80, 60, 0})},
                      "down 1E|up 1E|down 2E|up 2E"},
        FocusScenario{"names compare without the case of ASCII letters, any name of a list",
                      {focus({"REAPER"}), play({0xB0, 7, 127}), focus({"obs", "obs-studio"}),
                       play({0x90, 60, 100}), play({0x80, 60, 0}), focus({"Obs-Studio"}),
                       play({0x90, 60, 100})},
                      "down 20|up 20|down 30|up 30|down 30"},
        FocusScenario{
            "the cache holds no result across a change",
            {focus({"reaper"}), play({0xB0, 7, 127}), play({0xB0, 7, 127}), focus({"kdenlive"}),
             play({0xB0, 7, 127}), focus({"reaper"}), play({0xB0, 7, 127})},
            "down 20|up 20|down 20|up 20|down 12|up 12|down 20|up 20"},
        FocusScenario{"a note held across a change is released as it went down",
                      {focus({"reaper"}), play({0x90, 60, 100}), focus({"obs"}),
                       play({0x80, 60, 0}), play({0x90, 60, 100}), focus({}), play({0x90, 60, 0})},
                      "down 1E|up 1E|down 30|up 30"},
        FocusScenario{"a note that started where no entry applied releases nothing",
                      {focus({"xterm"}), play({0x90, 61, 100}), focus({"obs"}), play({0x80, 61, 0}),
                       play({0x90, 61, 100}), play({0x80, 61, 0})},
                      "down 21|up 21"},
        FocusScenario{
            "the end of a note is its own message among the entries of its start",
            {focus({"obs"}), play({0x90, 62, 100}), focus({"xterm"}), play({0x80, 62, 100}),
             play({0x90, 62, 100}), focus({"obs"}), play({0x80, 62, 100})},
            "down 22|up 22|down 23|up 23"},
        FocusScenario{"notes are remembered by channel and note",
                      {focus({"reaper"}), play({0x90, 60, 100}), play({0x91, 60, 100}),
                       focus({"obs"}), play({0x81, 60, 0}), play({0x80, 60, 0})},
                      "down 1E|up 1E"}));

TEST_F(AppHandlerTest, ChangesOfTheEntriesThatApplyAreLoggedAtDebugLevel) {
  report({"reaper", "Reaper"});
  report({"REAPER"});          // the same entries apply
  report({"xterm", "XTerm"});  // only the general ones
  report({"foot"});            // the same again
  report({"Navigator", "firefox"});
  report({"obs"});
  // Six reports give three lines, because a line is written only when the set of applying entries
  // changes. Each line shows the first name of its report.
  EXPECT_EQ(log_.text(),
            "tessilo: DEBUG - focus: reaper\n"
            "tessilo: DEBUG - focus: xterm\n"
            "tessilo: DEBUG - focus: obs\n");
}

// Reports come on the source's thread while the handling thread looks up:
// each lookup sees one whole set of entries (and the sanitizer no race).
TEST_F(AppHandlerTest, ReportsFromAnotherThreadChangeTheEntriesBetweenLookups) {
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    for (int i = 0; !done.load(); ++i) report({i % 2 ? "reaper" : "obs"});
  });
  std::set<std::string> found;
  for (int i = 0; i < 2000; ++i) {
    // Looks up directly, without pressing keys, so this thread plays the handling thread while the
    // other one reports.
    const KeyStroke* command = handler_->lookup_command(NOTE_ON, 1, 60, 100);
    ASSERT_NE(command, nullptr);
    found.insert(command->name);
    // Ends the note again, so that each round also covers the lookup of a note off while the focus
    // may be changing.
    handler_->lookup_command(NOTE_OFF, 1, 60, 0);
  }
  done.store(true);
  reporter.join();
  for (const std::string& name : found) {
    // How the threads interleave is open, so no particular name is required, only one of the three
    // entries for note 60; the general one may turn up before the first report arrives.
    EXPECT_TRUE(name == "reaper play" || name == "obs scene" || name == "any note") << name;
  }
}

TEST_F(AppHandlerTest, FollowsOnlyWithEntriesForApplications) {
  EXPECT_TRUE(started_);
  EXPECT_EQ(commands_with_app(handler_->keystrokes), 5u);
  // MAPPING has no entry with an app, so follow_focus() registers its listener but returns before
  // starting the source and logs no warning.
  dir_.write("mapping.yaml", MAPPING);
  auto handler = make_handler(kStartTime);
  log_.clear();
  bool started = false;
  FocusFeed feed(std::make_unique<FakeFocusSource>(&started));
  handler->follow_focus(feed);
  EXPECT_FALSE(started);
  EXPECT_EQ(log_.text(), "");
}

// A mapping loaded again keeps the focus last reported, and a note that
// started under the old commands ends under the new ones as any note whose
// start is not known: its keys came up with the old mapping.
TEST_F(AppHandlerTest, AReplacedMappingKeepsTheFocusAndForgetsTheNotesStarts) {
  report({"reaper"});
  EXPECT_EQ(events_of({0x90, 60, 100}), "down 1E");
  dir_.write("next.yaml",
             "- {status: noteon, channel: 1, data: 60, app: [Tracktion, REAPER], keys: q}\n"
             "- {status: noteon, channel: 1, data: 60, keys: r}\n");
  EntryIndex table;
  load_commands("next.yaml", table);
  // Comes before the replacement, as follow_focus_for() requires. The source already runs, so it
  // is not started a second time.
  handler_->follow_focus_for(table);
  handler_->replace_commands(std::move(table));
  EXPECT_EQ(events(), (std::vector<std::string>{"down 1E", "up 1E"}));
  // The start of the note is forgotten, so its note off is looked up under the focus kept from
  // before, reaper, and finds q. That key was not held, so its code 10 comes from the bindings.
  EXPECT_EQ(events_of({0x80, 60, 0}), "up 10");
  EXPECT_EQ(events_of({0x90, 60, 100}), "down 10");
  report({"xterm"});
  EXPECT_EQ(events_of({0x90, 60, 100}), "down 13");
}

// A mapping without `app` follows no focus; one loaded again with `app`
// starts the source, which is then followed as from the start.
TEST_F(HandlerTest, AMappingLoadedAgainWithAppStartsFollowingTheFocus) {
  bool started = false;
  auto source = std::make_unique<FakeFocusSource>(&started);
  FakeFocusSource* focus = source.get();
  FocusFeed feed(std::move(source));
  handler_->follow_focus(feed);
  EXPECT_FALSE(started);
  dir_.write("next.yaml", APP_MAPPING);
  EntryIndex table;
  load_commands("next.yaml", table);
  handler_->follow_focus_for(table);
  EXPECT_TRUE(started);
  // This report arrives while the old entries are still in place. The handler keeps it and judges
  // the new entries by it when they take over, so note 61 finds the entry for obs at once.
  focus->report({"obs"});  // before the commands are in place
  handler_->replace_commands(std::move(table));
  EXPECT_EQ(events_of({0x90, 61, 100}), "down 21");
  focus->report({"reaper"});
  EXPECT_EQ(events_of({0x90, 60, 100}), "down 1E");
}

TEST_F(HandlerTest, WhereTheFocusCannotBeKnownEntriesForApplicationsNeverMatch) {
  dir_.write("mapping.yaml", APP_MAPPING);
  auto handler = make_handler(kStartTime);
  bool started = false;
  log_.clear();
  // The second argument makes the source fail to start, with this text as the reason. Declared
  // after the handler, the feed is destroyed before it, so no report can reach a handler that is
  // gone.
  FocusFeed feed(std::make_unique<FakeFocusSource>(&started, "no display"));
  handler->follow_focus(feed);
  EXPECT_EQ(log_.text(),
            "tessilo: WARNING - The focused application cannot be known: no display. Left out: 5 "
            "entries with 'app'.\n");
  (*handler)(Bytes{0x90, 61, 100}, 0.0);
  (*handler)(Bytes{0x90, 60, 100}, 0.0);
  // Note 61 has only an entry for obs and does nothing; note 60 passes over its two application
  // entries and reaches the general one, key c.
  EXPECT_EQ(events(), (std::vector<std::string>{"down 2E"}));
}

TEST(HandlerConstruction, MappingFailuresLeaveTheConstructor) {
  ScratchDirectory dir;
  LogCapture log;
  EXPECT_THROW(MidiInputHandler("p", "missing.yaml"), ConfigError);
  // Unlike the missing file above, this one can be read, but its entry is not accepted; both cases
  // raise the same type of exception.
  dir.write("bad.yaml", "- {keys: a, comment: b}\n");
  EXPECT_THROW(MidiInputHandler("p", "bad.yaml"), ConfigError);
}

}  // namespace
}  // namespace tessilo
