/*
 * Tests the choice of a port against fixed name lists, with no MIDI system involved. Matching is
 * checked first, through a table of texts and the indices they should give, then the question at
 * the console, and last pick_port(), which joins the two. Console input comes from a queue of
 * prepared answers and output goes to a string stream, so the tests can compare the whole dialogue
 * or merely see whether a question was asked.
 */
#include "midi/port_choice.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

namespace tessilo {
namespace {

// Indices 0 to 4. The last two names are equal on purpose: only a number can tell those ports
// apart.
const std::vector<std::string> PORTS = {
    "Midi Through:Midi Through Port-0", "nanoKONTROL2:nanoKONTROL2 MIDI 1",
    "nanoPAD2:nanoPAD2 MIDI 1", "Launchpad X:Launchpad X MIDI 1", "Launchpad X:Launchpad X MIDI 1"};

struct MatchCase {
  std::string text;
  std::vector<size_t> candidates;
};

class PortText : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PortText, DesignatesPorts) {
  EXPECT_EQ(match_port(GetParam().text, PORTS).candidates, GetParam().candidates)
      << GetParam().text;
}

// "5" is one past the last index, and the twenty nines would overflow a 64-bit number. "MIDI 1"
// leaves out port 0, whose name has "Midi" but no "1" after it.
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

// What --wait does not wait for: a number names a port or none.
TEST(PortText, IsANumberWhenItIsDigitsAlone) {
  for (const char* number : {"0", "3", "002", " 1 ", "99999999999999999999"}) {
    EXPECT_TRUE(is_port_number(number)) << number;
  }
  // A sign, a point, a letter or a space between characters makes the text a name, and so does
  // having no digits at all.
  for (const char* name : {"", " ", "-1", "1a", "nano 2", "2.0"}) {
    EXPECT_FALSE(is_port_number(name)) << name;
  }
}

TEST(PortText, ReasonListsThePortsThatExist) {
  EXPECT_EQ(match_port("Keystation", {"a:b", "c:d"}).reason,
            "no MIDI input port matches 'Keystation'; the ports are: 0: a:b, 1: c:d");
  EXPECT_EQ(match_port("3", {"a:b"}).reason,
            "there is no MIDI input port number 3; the ports are: 0: a:b");
  EXPECT_EQ(match_port("x", {}).reason,
            "no MIDI input port matches 'x'; there are no MIDI input ports");
}

// Plays the user: hands out the queued lines in order, then reports the end of input. The tests
// pass it through std::ref, since a ReadLine would otherwise hold a copy of the queue.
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
  // Three refusals, then a hit: an empty line, a port that exists but is not a candidate, a word,
  // and "2" once its spaces are trimmed. Hence four prompts in the expected output.
  Answers answers({"", "0", "nano", " 2 "});
  auto chosen =
      choose_port("Several MIDI input ports match 'nano':", PORTS, {1, 2}, std::ref(answers), out);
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
  // "7" is refused and asked again; the second read finds the queue empty.
  Answers answers({"7"});
  EXPECT_EQ(choose_port("Ports:", PORTS, {0, 1}, std::ref(answers), out), std::nullopt);
}

TEST(PickPort, AsksOnlyWhenSeveralPortsAreCandidates) {
  struct {
    std::optional<std::string> text;
    std::deque<std::optional<std::string>> answers;
    std::variant<std::size_t, PortFailed, PortCancelled> picked;
    // Whether anything was written to the console.
    bool asked;
  } cases[] = {
      {"nanokontrol", {}, std::size_t{1}, false},
      {"NANO", {"2"}, std::size_t{2}, true},
      {"NANO", {}, PortCancelled{}, true},
      {"Keystation", {}, PortFailed{"no MIDI input port matches 'Keystation'"}, false},
      {std::nullopt, {"4"}, std::size_t{4}, true},  // no virtual port: any of them
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Answers answers(c.answers);
    auto picked = pick_port(c.text, PORTS, std::ref(answers), out);
    // Must hold before the std::get calls below, which throw on a different alternative. For a
    // cancelled question this is the whole check.
    ASSERT_EQ(picked.index(), c.picked.index()) << c.text.value_or("(none)");
    if (auto* index = std::get_if<std::size_t>(&picked)) {
      EXPECT_EQ(*index, std::get<std::size_t>(c.picked));
    }
    if (auto* failure = std::get_if<PortFailed>(&picked)) {
      // Only the beginning is compared, because the list of ports follows it.
      EXPECT_TRUE(failure->reason.starts_with(std::get<PortFailed>(c.picked).reason))
          << failure->reason;
    }
    EXPECT_EQ(!out.str().empty(), c.asked) << out.str();
  }
  std::ostringstream out;
  // With neither a port text nor a port there is nothing to ask, so this fails at once instead of
  // being cancelled.
  Answers none({});
  auto picked = pick_port(std::nullopt, {}, std::ref(none), out);
  ASSERT_TRUE(std::holds_alternative<PortFailed>(picked));
  EXPECT_EQ(std::get<PortFailed>(picked).reason,
            "this MIDI back end cannot create a virtual input port, and there are no MIDI input "
            "ports");
}

// What the run says when standard input ends at the question (--wait).
TEST(PickPort, AnUnansweredQuestionNamesTheTextAndTheCandidates) {
  std::ostringstream out;
  // With no lines queued, the first read already ends the input.
  Answers none({});
  auto picked = pick_port("nano", PORTS, std::ref(none), out);
  ASSERT_TRUE(std::holds_alternative<PortCancelled>(picked));
  EXPECT_EQ(std::get<PortCancelled>(picked).question,
            "'nano' matches 2 MIDI input ports: 1: nanoKONTROL2:nanoKONTROL2 MIDI 1, 2: "
            "nanoPAD2:nanoPAD2 MIDI 1");
  // Without a port text every port is a candidate, so the list starts at 0, whereas the matches
  // for "nano" keep their own indices 1 and 2.
  picked = pick_port(std::nullopt, {"a", "b"}, std::ref(none), out);
  ASSERT_TRUE(std::holds_alternative<PortCancelled>(picked));
  EXPECT_EQ(std::get<PortCancelled>(picked).question,
            "this MIDI back end cannot create a virtual input port, and no port was named: 0: a, "
            "1: b");
}

}  // namespace
}  // namespace tessilo
