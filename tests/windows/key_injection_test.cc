// Key injection through the real SendInput binding (sendKey::Load) into a
// window of this process that holds the keyboard focus. It needs a desktop;
// under Wine, an X display (scripts/test-windows starts an Xvfb). Windows and
// Wine hand injected keys to the focused window of the foreground thread, so
// two such tests at once on one desktop steal each other's keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sendKey/send_key.h"
// windows.h comes after the key sender's header: it defines the KEYEVENTF_*
// and INPUT_KEYBOARD names as macros.
#include <windows.h>

namespace {

struct KeyMessage {
  UINT message;
  LPARAM lParam;
};

std::vector<KeyMessage>* g_received = nullptr;

LRESULT CALLBACK RecordKeyMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (g_received != nullptr) g_received->push_back({message, lParam});
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

constexpr wchar_t kWindowClass[] = L"tessilo key injection test";
constexpr auto kPatience = std::chrono::seconds(5);

// The key message's lParam for the first press or release of a key: repeat
// count 1, the scan code's low byte in bits 16-23, the extended-key bit 24,
// and for a release the previous-state and transition bits 30 and 31.
enum class Transition { kDown, kUp };
LPARAM ExpectedLParam(std::uint32_t scan_and_extended_bit, Transition transition) {
  std::uint32_t bits = 1 | (scan_and_extended_bit << 16);
  if (transition == Transition::kUp) bits |= 0xC0000000u;
  return static_cast<LPARAM>(bits);
}

struct InjectionCase {
  const char* name;
  sendKey::ScanCode hexKeyCode;
  // Bits 16-24 of lParam: the scan code's low byte and the extended-key bit.
  std::uint32_t scan_and_extended_bit;
};

class KeyInjectionTest : public ::testing::TestWithParam<InjectionCase> {
 protected:
  static void SetUpTestSuite() {
    sendKey::Load();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = RecordKeyMessages;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    RegisterClassW(&window_class);
  }

  void SetUp() override {
    window_ = CreateWindowExW(0, kWindowClass, L"tessilo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr) << "CreateWindowExW failed with error " << GetLastError()
                                << "; under Wine this needs an X display in DISPLAY";
    SetForegroundWindow(window_);
    SetFocus(window_);
    PumpUntil([&] { return GetForegroundWindow() == window_ && GetFocus() == window_; });
    ASSERT_EQ(GetForegroundWindow(), window_) << "the test window did not become the foreground";
    ASSERT_EQ(GetFocus(), window_) << "the test window did not get the keyboard focus";
    g_received = &received_;
  }

  void TearDown() override {
    g_received = nullptr;
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // Dispatches this thread's messages until `done` holds or the patience ends.
  template <typename Predicate>
  void PumpUntil(Predicate done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (done()) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }

  void PumpUntilReceived(size_t count) {
    PumpUntil([&] { return received_.size() >= count; });
  }

  HWND window_ = nullptr;
  std::vector<KeyMessage> received_;
};

TEST_P(KeyInjectionTest, FocusedWindowReceivesPressAndReleaseByScanCode) {
  const InjectionCase& c = GetParam();

  sendKey::PressKey(c.hexKeyCode);
  PumpUntilReceived(1);
  ASSERT_EQ(received_.size(), 1u) << "no key message after PressKey";
  EXPECT_EQ(received_[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(received_[0].lParam, ExpectedLParam(c.scan_and_extended_bit, Transition::kDown))
      << std::hex << "lParam 0x" << received_[0].lParam;

  sendKey::ReleaseKey(c.hexKeyCode);
  PumpUntilReceived(2);
  ASSERT_EQ(received_.size(), 2u) << "no key message after ReleaseKey";
  EXPECT_EQ(received_[1].message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(received_[1].lParam, ExpectedLParam(c.scan_and_extended_bit, Transition::kUp))
      << std::hex << "lParam 0x" << received_[1].lParam;
}

INSTANTIATE_TEST_SUITE_P(
    ScanCodes, KeyInjectionTest,
    ::testing::Values(InjectionCase{"A", 0x1E, 0x01E},
                      // An E0-prefixed code arrives as its low byte with the extended bit.
                      InjectionCase{"Up", 0xE048, 0x148}),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

}  // namespace
