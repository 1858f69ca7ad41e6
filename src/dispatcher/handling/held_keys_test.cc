/*
 * Runs presses and releases through HeldKeys and checks what is left down. The table cases walk
 * keys() backwards, as a release of all the keys would, and compare one text line per key; the two
 * other tests read the codes through a shared HeldCodes and look codes up by name. The lines print
 * codes in decimal, so 0xE048 appears as 57416.
 */
#include "handling/held_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tessilo {
namespace {

// For kRelease the name is not passed on, since released() goes by the code alone: releasing
// "wide" as 0x1001E lets go of "a", held as 30 (0x1E).
struct Step {
  enum Kind { kPress, kRelease } kind;
  std::string name;
  sendKey::ScanCode code;
};

// `what` also becomes the test's name, so it must stay distinct after its punctuation and spaces
// are replaced.
struct HeldCase {
  std::string what;
  std::vector<Step> steps;
  std::vector<std::string> released;  // by the handler's release of them all, in order
};

class HeldKeysCases : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldKeysCases, WhatIsStillDownLastPressedFirst) {
  HeldKeys held;
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::kPress) {
      held.pressed(step.name, step.code);
    } else {
      held.released(step.code);
    }
  }
  std::vector<std::string> released;
  for (auto key = held.keys().rbegin(); key != held.keys().rend(); ++key) {
    released.push_back("up " + key->name + " " + std::to_string(key->code));
  }
  EXPECT_EQ(released, GetParam().released);
  EXPECT_EQ(held.size(), released.size());
}

// What another thread reads of the held keys follows every step: the codes
// still down, in press order.
TEST(HeldCodes, FollowTheHeldKeys) {
  HeldKeys held;
  HeldCodes codes;
  held.pressed("a", 0x1E);
  // share() publishes at once, so "a", pressed before it, is already there to read.
  held.share(&codes);
  using Codes = std::vector<sendKey::ScanCode>;
  EXPECT_EQ(codes.codes(), (Codes{0x1E}));
  held.pressed("ctrl", 0x1D);
  held.pressed("a", 0x1E);  // pressed again: now the latest
  // The second press moved "a" behind "ctrl" instead of adding a third code.
  EXPECT_EQ(codes.codes(), (Codes{0x1D, 0x1E}));
  held.released(0x1D);
  EXPECT_EQ(codes.codes(), (Codes{0x1E}));
  held.released(0x1E);
  EXPECT_EQ(codes.codes(), Codes{});
}

// A name is released as the code it went down as, the latest if several.
TEST(HeldKeys, ANameIsHeldAsTheCodeItWentDownAs) {
  HeldKeys held;
  held.pressed("a", 0x1E);
  // Another code under the same name is another key: both stay held, and code_of() gives the later
  // one.
  held.pressed("a", 0x2C);
  EXPECT_EQ(held.code_of("a"), 0x2C);
  EXPECT_EQ(held.code_of("b"), std::nullopt);
  EXPECT_TRUE(held.holds(0x1001E));  // the same low 16 bits
  EXPECT_FALSE(held.holds(0x30));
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
      // GoogleTest takes only letters, digits and underscores here: "released again" becomes
      // released_again.
      std::string name;
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace tessilo
