// Key injection through the real SendInput binding (sendKey::Load) into a
// window of this process that holds the keyboard focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "sendKey/send_key.h"
#include "tests/windows/focused_window.h"

namespace tessilo::windows_test {
namespace {

constexpr auto PATIENCE = std::chrono::seconds(5);

struct InjectionCase {
  const char* name;
  sendKey::ScanCode hexKeyCode;
  // Bits 16-24 of lParam: the scan code's low byte and the extended-key bit.
  std::uint32_t scan_and_extended_bit;
};

class KeyInjectionTest : public ::testing::TestWithParam<InjectionCase> {
 protected:
  static void SetUpTestSuite() { sendKey::Load(); }
};

TEST_P(KeyInjectionTest, FocusedWindowReceivesPressAndReleaseByScanCode) {
  const InjectionCase& c = GetParam();
  FocusedWindow window;
  ASSERT_EQ(window.problem(), "");

  sendKey::PressKey(c.hexKeyCode);
  const auto& received = window.WaitForKeyMessages(1, PATIENCE);
  ASSERT_EQ(received.size(), 1u) << "no key message after PressKey";
  EXPECT_EQ(received[0].transition, KeyTransition::kDown);
  EXPECT_EQ(received[0].lparam,
            FirstTransitionLParam(c.scan_and_extended_bit, KeyTransition::kDown))
      << Describe(received);

  sendKey::ReleaseKey(c.hexKeyCode);
  window.WaitForKeyMessages(2, PATIENCE);
  ASSERT_EQ(received.size(), 2u) << "no key message after ReleaseKey";
  EXPECT_EQ(received[1].transition, KeyTransition::kUp);
  EXPECT_EQ(received[1].lparam, FirstTransitionLParam(c.scan_and_extended_bit, KeyTransition::kUp))
      << Describe(received);
}

INSTANTIATE_TEST_SUITE_P(
    ScanCodes, KeyInjectionTest,
    ::testing::Values(InjectionCase{"A", 0x1E, 0x01E},
                      // An E0-prefixed code arrives as its low byte with the extended bit.
                      InjectionCase{"Up", 0xE048, 0x148}),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessilo::windows_test
