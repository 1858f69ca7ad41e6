#include "dispatcher/midi_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

namespace tessilo {
namespace {

const std::vector<std::string> kPorts = {
    "Midi Through:Midi Through Port-0", "nanoKONTROL2:nanoKONTROL2 MIDI 1",
    "nanoPAD2:nanoPAD2 MIDI 1", "Launchpad X:Launchpad X MIDI 1", "Launchpad X:Launchpad X MIDI 1"};

struct MatchCase {
  std::string text;
  std::vector<size_t> candidates;
};

class PortText : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PortText, DesignatesPorts) {
  EXPECT_EQ(match_port(GetParam().text, kPorts).candidates, GetParam().candidates)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Matching, PortText,
                         ::testing::Values(MatchCase{"0", {0}}, MatchCase{"2", {2}},
                                           MatchCase{"002", {2}}, MatchCase{" 1 ", {1}},
                                           MatchCase{"nanoPAD2:nanoPAD2 MIDI 1", {2}},  // exact
                                           MatchCase{"nanokontrol", {1}},  // part, any case
                                           MatchCase{"NANO", {1, 2}},      // several: ask
                                           MatchCase{"Launchpad X:Launchpad X MIDI 1", {3, 4}},
                                           MatchCase{"MIDI 1", {1, 2, 3, 4}}, MatchCase{"5", {}},
                                           MatchCase{"99999999999999999999", {}},
                                           MatchCase{"Keystation", {}}));

TEST(PortText, ReasonListsThePortsThatExist) {
  EXPECT_EQ(match_port("Keystation", {"a:b", "c:d"}).reason,
            "no MIDI input port matches 'Keystation'; the ports are: 0: a:b, 1: c:d");
  EXPECT_EQ(match_port("3", {"a:b"}).reason,
            "there is no MIDI input port number 3; the ports are: 0: a:b");
  EXPECT_EQ(match_port("x", {}).reason,
            "no MIDI input port matches 'x'; there are no MIDI input ports");
}

class Answers {
 public:
  explicit Answers(std::deque<std::optional<std::string>> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> operator()() {
    if (lines_.empty()) return std::nullopt;
    auto line = lines_.front();
    lines_.pop_front();
    return line;
  }

 private:
  std::deque<std::optional<std::string>> lines_;
};

TEST(ChoosePort, ListsTheCandidatesAndTakesAListedNumber) {
  std::ostringstream out;
  Answers answers({"", "0", "nano", " 2 "});
  auto chosen =
      choose_port("Several MIDI input ports match 'nano':", kPorts, {1, 2}, std::ref(answers), out);
  EXPECT_EQ(chosen, 2u);
  EXPECT_EQ(out.str(),
            "Several MIDI input ports match 'nano':\n"
            "  1: nanoKONTROL2:nanoKONTROL2 MIDI 1\n"
            "  2: nanoPAD2:nanoPAD2 MIDI 1\n"
            "Number of the port to open (Control-C to cancel): "
            "Please enter one of the numbers listed.\n"
            "Number of the port to open (Control-C to cancel): "
            "Please enter one of the numbers listed.\n"
            "Number of the port to open (Control-C to cancel): "
            "Please enter one of the numbers listed.\n"
            "Number of the port to open (Control-C to cancel): ");
}

TEST(ChoosePort, EndOfInputCancels) {
  std::ostringstream out;
  Answers answers({"7"});
  EXPECT_EQ(choose_port("Ports:", kPorts, {0, 1}, std::ref(answers), out), std::nullopt);
}

TEST(BackendMap, WordsSelectTheirApiAndAbsenceLetsRtMidiChoose) {
  EXPECT_EQ(api_for_backend(std::nullopt), RtMidi::UNSPECIFIED);
  EXPECT_EQ(api_for_backend("alsa"), RtMidi::LINUX_ALSA);
  EXPECT_EQ(api_for_backend("jack"), RtMidi::UNIX_JACK);
  EXPECT_EQ(api_for_backend("coremidi"), RtMidi::MACOSX_CORE);
  EXPECT_EQ(api_for_backend("windowsmm"), RtMidi::WINDOWS_MM);
}

}  // namespace
}  // namespace tessilo
