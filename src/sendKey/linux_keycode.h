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

// SendInput's walk over its records on Linux: each one translated and handed
// to `insert` (bool(LinuxKeyEvent), false when the system refused it) on its
// own; a record without a Linux key is skipped. Returns how many went in, 0
// for a cbSize other than sizeof(Input).
template <typename Insert>
std::uint32_t InsertEach(std::uint32_t cInputs, const Input* pInputs, std::int32_t cbSize,
                         Insert insert) {
  if (cbSize != static_cast<std::int32_t>(sizeof(Input)) || pInputs == nullptr) return 0;
  std::uint32_t inserted = 0;
  for (std::uint32_t i = 0; i < cInputs; ++i) {
    const auto event = TranslateInput(pInputs[i]);
    if (event && insert(*event)) ++inserted;
  }
  return inserted;
}

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_LINUX_KEYCODE_H_
