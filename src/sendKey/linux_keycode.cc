/*
 * Turns scan codes into Linux key codes through two 256-entry tables, one for plain and one for
 * E0-prefixed codes, built at compile time from the short row lists. SCAN_KEYS is drawn from the
 * same tables, so the list and the single lookup cannot disagree. TranslateInput filters a record
 * by type and flags, then looks its scan code up in the table that the extended-key flag selects.
 */
#include "sendKey/linux_keycode.h"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace sendKey {
namespace {

using Row = std::pair<std::uint8_t, std::uint16_t>;

// Plain codes from 0x59 up; 0x01 to 0x58 are numbered alike on both sides.
constexpr Row PLAIN_ROWS[] = {
    {0x59, KEY_KPEQUAL},
    {0x64, KEY_F13},
    {0x65, KEY_F14},
    {0x66, KEY_F15},
    {0x67, KEY_F16},
    {0x68, KEY_F17},
    {0x69, KEY_F18},
    {0x6A, KEY_F19},
    {0x6B, KEY_F20},
    {0x6C, KEY_F21},
    {0x6D, KEY_F22},
    {0x6E, KEY_F23},
    {0x70, KEY_KATAKANAHIRAGANA},
    {0x73, KEY_RO},
    {0x76, KEY_F24},
    {0x79, KEY_HENKAN},
    {0x7B, KEY_MUHENKAN},
    {0x7D, KEY_YEN},
    {0x7E, KEY_KPCOMMA},
};

// E0-prefixed codes.
constexpr Row EXTENDED_ROWS[] = {
    {0x10, KEY_PREVIOUSSONG}, {0x19, KEY_NEXTSONG},  {0x1C, KEY_KPENTER},   {0x1D, KEY_RIGHTCTRL},
    {0x20, KEY_MUTE},         {0x21, KEY_CALC},      {0x22, KEY_PLAYPAUSE}, {0x24, KEY_STOPCD},
    {0x2E, KEY_VOLUMEDOWN},   {0x30, KEY_VOLUMEUP},  {0x32, KEY_HOMEPAGE},  {0x35, KEY_KPSLASH},
    {0x37, KEY_SYSRQ},        {0x38, KEY_RIGHTALT},  {0x47, KEY_HOME},      {0x48, KEY_UP},
    {0x49, KEY_PAGEUP},       {0x4B, KEY_LEFT},      {0x4D, KEY_RIGHT},     {0x4F, KEY_END},
    {0x50, KEY_DOWN},         {0x51, KEY_PAGEDOWN},  {0x52, KEY_INSERT},    {0x53, KEY_DELETE},
    {0x5B, KEY_LEFTMETA},     {0x5C, KEY_RIGHTMETA}, {0x5D, KEY_COMPOSE},   {0x5E, KEY_POWER},
    {0x5F, KEY_SLEEP},        {0x63, KEY_WAKEUP},    {0x65, KEY_SEARCH},    {0x66, KEY_BOOKMARKS},
    {0x67, KEY_REFRESH},      {0x68, KEY_STOP},      {0x69, KEY_FORWARD},   {0x6A, KEY_BACK},
    {0x6B, KEY_COMPUTER},     {0x6C, KEY_MAIL},      {0x6D, KEY_MEDIA},
};

using Table = std::array<std::uint16_t, 256>;  // 0: no key

// Entries without a row stay 0. The rows are applied after the identity range, so a row below 0x59
// would override it.
constexpr Table PLAIN = [] {
  Table table{};
  for (std::uint16_t scan = 0x01; scan <= 0x58; ++scan) table[scan] = scan;
  for (const auto& [scan, code] : PLAIN_ROWS) table[scan] = code;
  return table;
}();

constexpr Table EXTENDED = [] {
  Table table{};
  for (const auto& [scan, code] : EXTENDED_ROWS) table[scan] = code;
  return table;
}();

// Counted first because the array below needs its size as a constant; a new row enlarges both
// without further edits.
constexpr std::size_t KEY_COUNT = [] {
  std::size_t count = 0;
  for (const Table& table : {PLAIN, EXTENDED}) {
    for (const std::uint16_t code : table) count += code != 0 ? 1 : 0;
  }
  return count;
}();

constexpr std::array<ScanKey, KEY_COUNT> SCAN_KEYS = [] {
  std::array<ScanKey, KEY_COUNT> keys{};
  std::size_t next = 0;
  for (const auto extent : {ScanExtent::kPlain, ScanExtent::kExtended}) {
    const Table& table = extent == ScanExtent::kPlain ? PLAIN : EXTENDED;
    for (std::size_t scan = 0; scan < table.size(); ++scan) {
      // Uses the same nonzero test as KEY_COUNT, so next ends exactly at the array's size.
      if (table[scan] != 0) keys[next++] = {static_cast<std::uint8_t>(scan), extent, table[scan]};
    }
  }
  return keys;
}();

}  // namespace

// An 8-bit scan code cannot index past the 256 entries, so no range check is needed.
std::optional<std::uint16_t> LinuxKeyCode(std::uint8_t scan, ScanExtent extent) {
  const std::uint16_t code = (extent == ScanExtent::kExtended ? EXTENDED : PLAIN)[scan];
  if (code == 0) return std::nullopt;
  return code;
}

// The span refers to static storage and stays valid for the whole run.
std::span<const ScanKey> ScanKeyTable() { return SCAN_KEYS; }

std::optional<LinuxKeyEvent> TranslateInput(const Input& input) {
  if (input.type != INPUT_KEYBOARD) return std::nullopt;
  const KeyBdInput& ki = input.ii.ki;
  constexpr std::uint32_t kKnownFlags =
      KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP | KEYEVENTF_SCANCODE;
  // Flags 0x000C hold KEYEVENTF_SCANCODE (8) and an unlisted bit (4), so the second test refuses
  // them; flags 0 fail the first.
  if ((ki.dwFlags & KEYEVENTF_SCANCODE) == 0 || (ki.dwFlags & ~kKnownFlags) != 0) {
    return std::nullopt;
  }
  const auto extent =
      (ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0 ? ScanExtent::kExtended : ScanExtent::kPlain;
  // The high byte is dropped: wScan 0xE048 becomes 0x48, which gives 72 (keypad 8) without the
  // extended flag and 103 (Up) with it.
  const auto code = LinuxKeyCode(static_cast<std::uint8_t>(ki.wScan & 0xFF), extent);
  if (!code) return std::nullopt;
  const auto state = (ki.dwFlags & KEYEVENTF_KEYUP) != 0 ? KeyState::kReleased : KeyState::kPressed;
  return LinuxKeyEvent{*code, state};
}

}  // namespace sendKey
