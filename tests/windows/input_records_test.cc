// The key sender's mirrors of the Windows input records, checked against the
// platform's own from windows.h at compile time: SendInput accepts a record
// only when its size is exactly sizeof(INPUT), and reads every field at the
// platform's offset.
#include <cstddef>
#include <cstdint>

#include "sendKey/send_key.h"

namespace {

// windows.h defines these names as macros; take the key sender's values before
// including it.
constexpr std::uint32_t MIRROR_INPUT_KEYBOARD = sendKey::INPUT_KEYBOARD;
constexpr std::uint32_t MIRROR_EXTENDED_KEY = sendKey::KEYEVENTF_EXTENDEDKEY;
constexpr std::uint32_t MIRROR_KEY_UP = sendKey::KEYEVENTF_KEYUP;
constexpr std::uint32_t MIRROR_SCAN_CODE = sendKey::KEYEVENTF_SCANCODE;

}  // namespace

#include <windows.h>

namespace {

using sendKey::HardwareInput;
using sendKey::Input;
using sendKey::Input_I;
using sendKey::KeyBdInput;
using sendKey::MouseInput;

// Same size and alignment, so that arrays and unions of them line up too.
#define CHECK_SAME_RECORD(Mirror, Platform)                           \
  static_assert(sizeof(Mirror) == sizeof(Platform), #Mirror " size"); \
  static_assert(alignof(Mirror) == alignof(Platform), #Mirror " alignment")

// Same offset and width of one field.
#define CHECK_SAME_FIELD(Mirror, Platform, field)                     \
  static_assert(offsetof(Mirror, field) == offsetof(Platform, field), \
                #Mirror "::" #field " offset");                       \
  static_assert(sizeof(Mirror::field) == sizeof(Platform::field), #Mirror "::" #field " width")

CHECK_SAME_RECORD(KeyBdInput, KEYBDINPUT);
CHECK_SAME_FIELD(KeyBdInput, KEYBDINPUT, wVk);
CHECK_SAME_FIELD(KeyBdInput, KEYBDINPUT, wScan);
CHECK_SAME_FIELD(KeyBdInput, KEYBDINPUT, dwFlags);
CHECK_SAME_FIELD(KeyBdInput, KEYBDINPUT, time);
CHECK_SAME_FIELD(KeyBdInput, KEYBDINPUT, dwExtraInfo);

CHECK_SAME_RECORD(MouseInput, MOUSEINPUT);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, dx);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, dy);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, mouseData);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, dwFlags);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, time);
CHECK_SAME_FIELD(MouseInput, MOUSEINPUT, dwExtraInfo);

CHECK_SAME_RECORD(HardwareInput, HARDWAREINPUT);
CHECK_SAME_FIELD(HardwareInput, HARDWAREINPUT, uMsg);
CHECK_SAME_FIELD(HardwareInput, HARDWAREINPUT, wParamL);
CHECK_SAME_FIELD(HardwareInput, HARDWAREINPUT, wParamH);

// INPUT holds its variants in an anonymous union; the mirror names it ii.
CHECK_SAME_RECORD(Input, INPUT);
CHECK_SAME_FIELD(Input, INPUT, type);
static_assert(offsetof(Input, ii) + offsetof(Input_I, ki) == offsetof(INPUT, ki), "Input ki");
static_assert(offsetof(Input, ii) + offsetof(Input_I, mi) == offsetof(INPUT, mi), "Input mi");
static_assert(offsetof(Input, ii) + offsetof(Input_I, hi) == offsetof(INPUT, hi), "Input hi");
static_assert(sizeof(Input_I) == sizeof(INPUT) - offsetof(INPUT, ki), "Input_I size");

// The key event's fields seen from INPUT: the keyboard variant's wScan and
// dwFlags, where SendInput reads the scan code and the flags.
static_assert(offsetof(Input, ii) + offsetof(KeyBdInput, wScan) == 10, "wScan in INPUT");
static_assert(offsetof(Input, ii) + offsetof(KeyBdInput, dwFlags) == 12, "dwFlags in INPUT");
static_assert(offsetof(INPUT, ki.wScan) == 10 && offsetof(INPUT, ki.dwFlags) == 12,
              "KEYBDINPUT in INPUT");

static_assert(MIRROR_INPUT_KEYBOARD == INPUT_KEYBOARD, "INPUT_KEYBOARD");
static_assert(MIRROR_EXTENDED_KEY == KEYEVENTF_EXTENDEDKEY, "KEYEVENTF_EXTENDEDKEY");
static_assert(MIRROR_KEY_UP == KEYEVENTF_KEYUP, "KEYEVENTF_KEYUP");
static_assert(MIRROR_SCAN_CODE == KEYEVENTF_SCANCODE, "KEYEVENTF_SCANCODE");

}  // namespace
