#include "handling/held_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace tessilo {
namespace {

// Records the steps that reach it; a release of `refused` fails.
class StepLog : public KeyOutput {
 public:
  sendKey::ScanCode SetKeyboardConsts(std::string_view) override { return 0; }
  void PressKey(std::string_view name, sendKey::ScanCode code) override {
    steps.push_back("down " + std::string(name) + " " + std::to_string(code));
  }
  void ReleaseKey(std::string_view name, sendKey::ScanCode code) override {
    if (code == refused) throw std::runtime_error("refused");
    steps.push_back("up " + std::string(name) + " " + std::to_string(code));
  }
  std::vector<std::string> steps;
  sendKey::ScanCode refused = -1;
};

struct Step {
  enum Kind { kPress, kRelease } kind;
  std::string name;
  sendKey::ScanCode code;
};

struct HeldCase {
  std::string what;
  std::vector<Step> steps;
  std::vector<std::string> released;  // by release_all(), in order
};

class HeldKeysCases : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldKeysCases, ReleaseAllReleasesWhatIsStillDown) {
  StepLog output;
  HeldKeys held(output);
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::kPress) {
      held.PressKey(step.name, step.code);
    } else {
      held.ReleaseKey(step.name, step.code);
    }
  }
  output.steps.clear();
  held.release_all();
  EXPECT_EQ(output.steps, GetParam().released);
  EXPECT_EQ(held.size(), 0u);
}

// What another thread reads of the held keys follows every step: the codes
// still down, in press order.
TEST(HeldCodes, FollowTheHeldKeys) {
  StepLog output;
  HeldKeys held(output);
  HeldCodes codes;
  held.PressKey("a", 0x1E);
  held.share(&codes);
  using Codes = std::vector<sendKey::ScanCode>;
  EXPECT_EQ(codes.codes(), (Codes{0x1E}));
  held.PressKey("ctrl", 0x1D);
  held.PressKey("a", 0x1E);  // pressed again: now the latest
  EXPECT_EQ(codes.codes(), (Codes{0x1D, 0x1E}));
  held.ReleaseKey("ctrl", 0x1D);
  EXPECT_EQ(codes.codes(), (Codes{0x1E}));
  held.release_all();
  EXPECT_EQ(codes.codes(), Codes{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldKeysCases,
    ::testing::Values(
        HeldCase{"nothing pressed", {}, {}},
        HeldCase{"released again", {{Step::kPress, "a", 30}, {Step::kRelease, "a", 30}}, {}},
        HeldCase{
            "the last pressed first",
            {{Step::kPress, "shift", 42}, {Step::kPress, "a", 30}, {Step::kPress, "up", 0xE048}},
            {"up up 57416", "up a 30", "up shift 42"}},
        HeldCase{"a key pressed twice is one key, now the latest",
                 {{Step::kPress, "a", 30}, {Step::kPress, "b", 48}, {Step::kPress, "a", 30}},
                 {"up a 30", "up b 48"}},
        HeldCase{"one key under two names: the later name",
                 {{Step::kPress, "ctrl", 29}, {Step::kPress, "lctrl", 29}},
                 {"up lctrl 29"}},
        HeldCase{"codes with equal low 16 bits are one key",
                 {{Step::kPress, "a", 30}, {Step::kRelease, "wide", 0x1001E}},
                 {}},
        HeldCase{"a release of another code leaves the pressed one held",
                 {{Step::kPress, "a", 30}, {Step::kRelease, "a", 44}},
                 {"up a 30"}}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(HeldKeys, AFailedReleaseIsLoggedAndTheOthersAreReleased) {
  testing::LogCapture log(LogLevel::kInfo);
  StepLog output;
  HeldKeys held(output);
  held.PressKey("a", 30);
  held.PressKey("b", 48);
  held.PressKey("c", 46);
  output.refused = 48;
  output.steps.clear();
  held.release_all();
  EXPECT_EQ(output.steps, (std::vector<std::string>{"up c 46", "up a 30"}));
  EXPECT_EQ(log.text(),
            "tessilo: INFO - release: c\n"
            "tessilo: INFO - release: b\n"
            "tessilo: ERROR - Could not release the held key b.\n"
            "refused\n"
            "tessilo: INFO - release: a\n");
}

TEST(HeldKeys, APressThatFailsHoldsNothing) {
  class Refusing : public StepLog {
   public:
    void PressKey(std::string_view, sendKey::ScanCode) override {
      throw std::runtime_error("refused");
    }
  } output;
  HeldKeys held(output);
  EXPECT_THROW(held.PressKey("a", 30), std::runtime_error);
  EXPECT_EQ(held.size(), 0u);
}

}  // namespace
}  // namespace tessilo
