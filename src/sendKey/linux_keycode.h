// Set-1 scan codes, as Windows' INPUT records carry them, to Linux input key
// codes (<linux/input-event-codes.h>), the codes that uinput takes and that
// X servers with the evdev keymap show as keycode + 8.
#ifndef TESSILO_SENDKEY_LINUX_KEYCODE_H_
#define TESSILO_SENDKEY_LINUX_KEYCODE_H_

#include <cstdint>
#include <optional>
#include <span>

#include "sendKey/send_key.h"

namespace sendKey {

// Whether a scan code carries the E0 prefix, which Windows records as
// KEYEVENTF_EXTENDEDKEY: E0 48 is Up, a plain 48 is keypad 8.
enum class ScanExtent { kPlain, kExtended };

// The Linux key code of a scan code, or nothing for a code that has no key.
std::optional<std::uint16_t> LinuxKeyCode(std::uint8_t scan, ScanExtent extent);

// One row of the translation: a scan code and the Linux key it becomes.
struct ScanKey {
  std::uint8_t scan;
  ScanExtent extent;
  std::uint16_t code;
};

// Every scan code that has a Linux key, as LinuxKeyCode translates it: the
// plain codes first, then the extended ones, each in ascending order.
std::span<const ScanKey> ScanKeyTable();

enum class KeyState { kReleased = 0, kPressed = 1 };

struct LinuxKeyEvent {
  std::uint16_t code;
  KeyState state;
  bool operator==(const LinuxKeyEvent&) const = default;
};

// Reads a record as Windows' SendInput does: a keyboard event named by its
// scan code (KEYEVENTF_SCANCODE), the key taken from the low byte of wScan and
// the extended-key flag, KEYEVENTF_KEYUP for a release. Nothing for any other
// record (mouse or hardware input, virtual-key or Unicode events) and for a
// scan code without a Linux key.
std::optional<LinuxKeyEvent> TranslateInput(const Input& input);

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_LINUX_KEYCODE_H_
