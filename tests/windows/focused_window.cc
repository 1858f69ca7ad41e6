/*
 * Puts up a window that takes the keyboard focus and turns the key messages it gets into records.
 * The window procedure finds its FocusedWindow through the window's user data and appends to
 * received_, which happens only while the creating thread dispatches messages, in PumpUntil or
 * QueuedKeyMessages. The constructor leaves a failure in problem_ instead of throwing, so callers
 * check that before they send keys.
 */
#include "tests/windows/focused_window.h"

#include <windows.h>

#include <cstdio>

namespace tessilo::windows_test {

// The window procedure is a free function, so it reaches the private received_ through this
// friend. The struct stays outside the unnamed namespace to be the one that the header befriends.
struct FocusedWindowAccess {
  static void Record(FocusedWindow& window, KeyTransition transition, LPARAM lParam) {
    window.received_.push_back({transition, static_cast<std::uint32_t>(lParam)});
  }
};

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"tessilo test window";

LRESULT CALLBACK RecordKeyMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until the constructor stores the pointer, so messages sent during CreateWindowExW find no
  // owner.
  auto* owner = reinterpret_cast<FocusedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (owner != nullptr) FocusedWindowAccess::Record(*owner, KeyTransition::kDown, lParam);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (owner != nullptr) FocusedWindowAccess::Record(*owner, KeyTransition::kUp, lParam);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void RegisterWindowClass() {
  // Static, since registering the same class name a second time in one process would fail.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = RecordKeyMessages;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    return RegisterClassW(&window_class) != 0;
  }();
  static_cast<void>(registered);
}

}  // namespace

std::uint32_t FirstTransitionLParam(std::uint32_t scan_and_extended_bit, KeyTransition transition) {
  // For 0x148 a press gives 0x01480001 and a release 0xC1480001.
  std::uint32_t bits = 1 | (scan_and_extended_bit << 16);
  if (transition == KeyTransition::kUp) bits |= 0xC0000000u;
  return bits;
}

std::string Describe(const std::vector<KeyMessage>& messages) {
  std::string text;
  for (const auto& message : messages) {
    char line[64];
    std::snprintf(line, sizeof line, "%s lParam 0x%08X\n",
                  message.transition == KeyTransition::kDown ? "WM_KEYDOWN" : "WM_KEYUP",
                  static_cast<unsigned>(message.lparam));
    text += line;
  }
  return text.empty() ? "no key messages" : text;
}

FocusedWindow::FocusedWindow() {
  RegisterWindowClass();
  HWND window = CreateWindowExW(0, WINDOW_CLASS, L"tessilo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    problem_ = "CreateWindowExW failed with error " + std::to_string(GetLastError()) +
               "; under Wine this needs an X display in DISPLAY";
    return;
  }
  window_ = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetForegroundWindow(window);
  SetFocus(window);
  PumpUntil([&] { return CheckFocus().empty(); }, std::chrono::seconds(5));
  problem_ = CheckFocus();
}

std::string FocusedWindow::CheckFocus() const {
  if (window_ == nullptr) return problem_;
  if (GetForegroundWindow() != window_) return "the test window is not the foreground window";
  if (GetFocus() != window_) return "the test window does not have the keyboard focus";
  return "";
}

FocusedWindow::~FocusedWindow() {
  if (window_ != nullptr) DestroyWindow(static_cast<HWND>(window_));
}

template <typename Predicate>
void FocusedWindow::PumpUntil(Predicate done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested again once the queue is drained, to skip a needless wait. The 20 ms
  // cap brings the loop back to the deadline even when no message comes.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (done()) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// The reference is to the live record, so a result kept from one call also shows messages
// dispatched later. After a timeout it may hold fewer than `count`.
const std::vector<KeyMessage>& FocusedWindow::WaitForKeyMessages(
    std::size_t count, std::chrono::milliseconds timeout) {
  PumpUntil([&] { return received_.size() >= count; }, timeout);
  return received_;
}

const std::vector<KeyMessage>& FocusedWindow::QueuedKeyMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  return received_;
}

}  // namespace tessilo::windows_test
