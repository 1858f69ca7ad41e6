// Scan-code key injection: one keyboard event per call through the platform's
// SendInput, built in mirrors of the Windows input records.
#ifndef TESSILO_SENDKEY_SEND_KEY_H_
#define TESSILO_SENDKEY_SEND_KEY_H_

#include <cstddef>
#include <cstdint>

#include "sendKey/keybindings.h"

namespace sendKey {

// Pointer-sized extra information, as the platform's ULONG_PTR.
using PUL = std::uint32_t*;

struct KeyBdInput {
  std::uint16_t wVk;
  std::uint16_t wScan;
  std::uint32_t dwFlags;
  std::uint32_t time;
  PUL dwExtraInfo;
};

struct MouseInput {
  std::int32_t dx;
  std::int32_t dy;
  std::uint32_t mouseData;
  std::uint32_t dwFlags;
  std::uint32_t time;
  PUL dwExtraInfo;
};

struct HardwareInput {
  std::uint32_t uMsg;
  std::int16_t wParamL;
  std::uint16_t wParamH;
};

// The mouse variant is never filled in; it is here because it makes the union,
// and with it Input, exactly as large as the platform's INPUT.
union Input_I {
  KeyBdInput ki;
  MouseInput mi;
  HardwareInput hi;
};

struct Input {
  std::uint32_t type;
  Input_I ii;
};

inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_SCANCODE = 0x0008;

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(KeyBdInput) == 24 && offsetof(KeyBdInput, dwExtraInfo) == 16);
static_assert(sizeof(MouseInput) == 32);
static_assert(sizeof(HardwareInput) == 8);
static_assert(sizeof(Input) == 40 && offsetof(Input, ii) == 8);
#endif

// Binds the platform's SendInput; every event of the run goes through that
// binding. Throws std::runtime_error with a description when nothing can be
// bound.
void Load();

// When the program calls Load(): at its start, before the command line is
// read (Windows, where user32's SendInput is always there), or only when it
// is about to type (Linux, whose uinput device or X display need not exist
// for the program's other work, such as its help or a check of its files).
enum class BindingTime { kAtStart, kWhenNeeded };
BindingTime PlatformBindingTime();

class SendInputFunction;

// Inject one key-down / key-up event for the scan code through the binding
// that Load() made. The code is sent modulo 65536; a code whose high byte is
// then 0xE0 goes as its low byte with KEYEVENTF_EXTENDEDKEY, as Windows
// expects of the E0-prefixed keys. Both return false when the system refused
// the event of a key that the platform has (the secure desktop or the lock
// screen came between a press and its release), so that the caller knows
// what is down; a code without a key on the platform is no refusal. Throws
// std::logic_error when Load() has not made a binding.
bool PressKey(ScanCode hexKeyCode);
bool ReleaseKey(ScanCode hexKeyCode);

// One tap: press, 0.1 s pause, release, 0.1 s pause.
void KeyStroke(ScanCode hexKeyCode);

// The same through `send_input` instead of the loaded binding.
bool PressKey(ScanCode hexKeyCode, SendInputFunction& send_input);
bool ReleaseKey(ScanCode hexKeyCode, SendInputFunction& send_input);
void KeyStroke(ScanCode hexKeyCode, SendInputFunction& send_input);

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_SEND_KEY_H_
