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

// The binding made by Load(), and the one that events go through (the same
// unless a test has overridden it).
std::unique_ptr<SendInputFunction>& LoadedBinding() {
  static std::unique_ptr<SendInputFunction> binding;
  return binding;
}
SendInputFunction* active_binding = nullptr;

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
  Input input;
  std::memset(&input, 0, sizeof input);  // padding and the unused union bytes too
  input.type = INPUT_KEYBOARD;
  input.ii.ki.wVk = 0;
  input.ii.ki.wScan = scan;
  input.ii.ki.dwFlags = flags;
  input.ii.ki.time = 0;
  input.ii.ki.dwExtraInfo = nullptr;
  return input;
}

void Send(ScanCode hexKeyCode, KeyDirection direction) {
  if (active_binding == nullptr) {
    throw std::logic_error("the key sender is not loaded: call sendKey::Load() first");
  }
  Input input = KeyEvent(hexKeyCode, direction);
  // An event that the system does not insert is not an error.
  static_cast<void>(active_binding->SendInput(1, &input, sizeof(Input)));
}

}  // namespace

void Load() {
  LoadedBinding() = BindPlatformSendInput();
  active_binding = LoadedBinding().get();
}

void PressKey(ScanCode hexKeyCode) { Send(hexKeyCode, KeyDirection::kDown); }

void ReleaseKey(ScanCode hexKeyCode) { Send(hexKeyCode, KeyDirection::kUp); }

void KeyStroke(ScanCode hexKeyCode) {
  constexpr auto kPause = std::chrono::milliseconds(100);
  PressKey(hexKeyCode);
  std::this_thread::sleep_for(kPause);
  ReleaseKey(hexKeyCode);
  std::this_thread::sleep_for(kPause);
}

ScopedSendInputOverride::ScopedSendInputOverride(SendInputFunction* replacement)
    : previous_(active_binding) {
  active_binding = replacement;
}

ScopedSendInputOverride::~ScopedSendInputOverride() { active_binding = previous_; }

}  // namespace sendKey
