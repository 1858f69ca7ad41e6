#include "sendKey/send_key.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sendKey/send_input.h"

namespace sendKey {
namespace {

enum class KeyDirection { kDown, kUp };

// The binding made by Load().
std::unique_ptr<SendInputFunction>& LoadedBinding() {
  static std::unique_ptr<SendInputFunction> binding;
  return binding;
}

SendInputFunction& Loaded() {
  if (!LoadedBinding()) {
    throw std::logic_error("the key sender is not loaded: call sendKey::Load() first");
  }
  return *LoadedBinding();
}

Input KeyEvent(ScanCode hexKeyCode, KeyDirection direction) {
  auto scan = static_cast<std::uint16_t>(static_cast<std::uint64_t>(hexKeyCode) & 0xFFFF);
  std::uint32_t flags = KEYEVENTF_SCANCODE;
  if (direction == KeyDirection::kUp) flags |= KEYEVENTF_KEYUP;
  // Windows reads only the low byte of wScan and takes the E0 prefix from
  // the extended-key flag; sent whole, E048 (Up) would arrive as keypad 8.
  if ((scan >> 8) == 0xE0) {
    scan &= 0xFF;
    flags |= KEYEVENTF_EXTENDEDKEY;
  }
  // Zeroed whole, padding and the unused union bytes too: wVk, time and
  // dwExtraInfo stay 0.
  Input input;
  std::memset(&input, 0, sizeof input);
  input.type = INPUT_KEYBOARD;
  input.ii.ki.wScan = scan;
  input.ii.ki.dwFlags = flags;
  return input;
}

// Whether the system inserted the event, or the platform has no key for it.
bool Send(ScanCode hexKeyCode, KeyDirection direction, SendInputFunction& send_input) {
  Input input = KeyEvent(hexKeyCode, direction);
  return send_input.SendInput(1, &input, sizeof(Input)) == 1 || !send_input.HasKey(input);
}

}  // namespace

void Load() { LoadedBinding() = BindPlatformSendInput(); }

bool PressKey(ScanCode hexKeyCode) { return PressKey(hexKeyCode, Loaded()); }
bool ReleaseKey(ScanCode hexKeyCode) { return ReleaseKey(hexKeyCode, Loaded()); }
void KeyStroke(ScanCode hexKeyCode) { KeyStroke(hexKeyCode, Loaded()); }

bool PressKey(ScanCode hexKeyCode, SendInputFunction& send_input) {
  return Send(hexKeyCode, KeyDirection::kDown, send_input);
}

bool ReleaseKey(ScanCode hexKeyCode, SendInputFunction& send_input) {
  return Send(hexKeyCode, KeyDirection::kUp, send_input);
}

void KeyStroke(ScanCode hexKeyCode, SendInputFunction& send_input) {
  constexpr auto kPause = std::chrono::milliseconds(100);
  static_cast<void>(PressKey(hexKeyCode, send_input));
  std::this_thread::sleep_for(kPause);
  static_cast<void>(ReleaseKey(hexKeyCode, send_input));
  std::this_thread::sleep_for(kPause);
}

}  // namespace sendKey
