#include "sendKey/linux_keycode.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "sendKey/keybindings.h"
#include "sendKey/send_input.h"
#include "sendKey/send_key.h"
#include "tests/support/recording_send_input.h"
#include "tests/support/scratch_directory.h"

namespace sendKey {
namespace {

constexpr auto PLAIN = ScanExtent::kPlain;
constexpr auto EXTENDED = ScanExtent::kExtended;

TEST(LinuxKeyCodeTest, MapsScanCodesToLinuxKeys) {
  const struct {
    std::uint8_t scan;
    ScanExtent extent;
    std::uint16_t code;
  } kCases[] = {
      // 0x01 to 0x58 keep their number.
      {0x01, PLAIN, 1},       // Esc
      {0x1E, PLAIN, 30},      // A
      {0x1D, PLAIN, 29},      // left Ctrl
      {0x38, PLAIN, 56},      // left Alt
      {0x48, PLAIN, 72},      // keypad 8
      {0x53, PLAIN, 83},      // keypad .
      {0x56, PLAIN, 86},      // the key left of Z on ISO keyboards
      {0x58, PLAIN, 88},      // F12
      {0x59, PLAIN, 117},     // keypad =
      {0x64, PLAIN, 183},     // F13
      {0x6E, PLAIN, 193},     // F23
      {0x76, PLAIN, 194},     // F24
      {0x70, PLAIN, 93},      // Katakana/Hiragana
      {0x73, PLAIN, 89},      // Ro
      {0x79, PLAIN, 92},      // Henkan
      {0x7B, PLAIN, 94},      // Muhenkan
      {0x7D, PLAIN, 124},     // Yen
      {0x7E, PLAIN, 121},     // keypad ,
      {0x1C, EXTENDED, 96},   // keypad Enter
      {0x1D, EXTENDED, 97},   // right Ctrl
      {0x35, EXTENDED, 98},   // keypad /
      {0x37, EXTENDED, 99},   // Print Screen
      {0x38, EXTENDED, 100},  // right Alt
      {0x47, EXTENDED, 102},  // Home
      {0x48, EXTENDED, 103},  // Up
      {0x49, EXTENDED, 104},  // Page Up
      {0x4B, EXTENDED, 105},  // Left
      {0x4D, EXTENDED, 106},  // Right
      {0x4F, EXTENDED, 107},  // End
      {0x50, EXTENDED, 108},  // Down
      {0x51, EXTENDED, 109},  // Page Down
      {0x52, EXTENDED, 110},  // Insert
      {0x53, EXTENDED, 111},  // Delete
      {0x5B, EXTENDED, 125},  // left Windows
      {0x5C, EXTENDED, 126},  // right Windows
      {0x5D, EXTENDED, 127},  // Menu
      {0x20, EXTENDED, 113},  // Mute
      {0x2E, EXTENDED, 114},  // Volume Down
      {0x30, EXTENDED, 115},  // Volume Up
      {0x22, EXTENDED, 164},  // Play/Pause
      {0x24, EXTENDED, 166},  // Stop
      {0x10, EXTENDED, 165},  // Previous Track
      {0x19, EXTENDED, 163},  // Next Track
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LinuxKeyCode(c.scan, c.extent), std::optional<std::uint16_t>(c.code))
        << std::hex << (c.extent == EXTENDED ? "E0" : "") << int{c.scan};
  }
}

TEST(LinuxKeyCodeTest, CodesWithoutAKeyHaveNone) {
  const struct {
    std::uint8_t scan;
    ScanExtent extent;
  } kCases[] = {
      {0x00, PLAIN},    {0x5A, PLAIN},    {0x6F, PLAIN},    {0x80, PLAIN},
      {0x9E, PLAIN},  // the break code of A
      {0xFF, PLAIN},    {0x00, EXTENDED}, {0x1E, EXTENDED}, {0x2A, EXTENDED},  // fake shift
      {0x01, EXTENDED}, {0xC8, EXTENDED}, {0xFF, EXTENDED},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LinuxKeyCode(c.scan, c.extent), std::nullopt)
        << std::hex << (c.extent == EXTENDED ? "E0" : "") << int{c.scan};
  }
}

// The table that the device's key bits and the kernel tests are drawn from
// holds every translation once, in its documented order.
TEST(ScanKeyTableTest, ListsEveryTranslationOnceInOrder) {
  std::vector<ScanKey> expected;
  for (const auto extent : {PLAIN, EXTENDED}) {
    for (int scan = 0; scan < 256; ++scan) {
      if (const auto code = LinuxKeyCode(static_cast<std::uint8_t>(scan), extent)) {
        expected.push_back({static_cast<std::uint8_t>(scan), extent, *code});
      }
    }
  }
  const auto table = ScanKeyTable();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].scan, expected[i].scan) << i;
    EXPECT_EQ(table[i].extent, expected[i].extent) << i;
    EXPECT_EQ(table[i].code, expected[i].code) << i;
  }
}

Input KeyboardRecord(std::uint16_t scan, std::uint32_t flags) {
  Input input{};
  input.type = INPUT_KEYBOARD;
  input.ii.ki.wScan = scan;
  input.ii.ki.dwFlags = flags;
  return input;
}

TEST(TranslateInputTest, ReadsTheLowByteOfWScanAndTheExtendedFlag) {
  const struct {
    const char* what;
    Input input;
    std::optional<LinuxKeyEvent> event;
  } kCases[] = {
      {"press", KeyboardRecord(0x1E, 0x0008), LinuxKeyEvent{30, KeyState::kPressed}},
      {"release", KeyboardRecord(0x1E, 0x000A), LinuxKeyEvent{30, KeyState::kReleased}},
      {"extended press", KeyboardRecord(0x48, 0x0009), LinuxKeyEvent{103, KeyState::kPressed}},
      {"extended release", KeyboardRecord(0x48, 0x000B), LinuxKeyEvent{103, KeyState::kReleased}},
      // Windows reads the low byte alone: E048 without the flag is keypad 8.
      {"prefix in wScan without the flag", KeyboardRecord(0xE048, 0x0008),
       LinuxKeyEvent{72, KeyState::kPressed}},
      {"other high byte", KeyboardRecord(0x1248, 0x000A), LinuxKeyEvent{72, KeyState::kReleased}},
      {"no key for the scan code", KeyboardRecord(0x00, 0x0008), std::nullopt},
      {"no key for the extended code", KeyboardRecord(0x2A, 0x0009), std::nullopt},
      {"virtual-key event", KeyboardRecord(0x1E, 0x0000), std::nullopt},
      {"Unicode event", KeyboardRecord(0x1E, 0x000C), std::nullopt},
      {"unknown flag", KeyboardRecord(0x1E, 0x0018), std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TranslateInput(c.input), c.event) << c.what;
  }

  Input mouse{};
  mouse.type = 0;
  mouse.ii.ki.wScan = 0x1E;
  mouse.ii.ki.dwFlags = KEYEVENTF_SCANCODE;
  EXPECT_EQ(TranslateInput(mouse), std::nullopt);
}

// Every key of the example bindings, sent as PressKey sends it, reaches a
// Linux key.
TEST(TranslateInputTest, EveryExampleBindingHasALinuxKey) {
  const tessilo::testing::CurrentDirectory examples(TESSILO_EXAMPLES_DIR);
  simdjson::dom::parser parser;
  const simdjson::dom::element document = parser.load("keybindings.json");
  RecordingSendInput recorder;
  for (const auto member : document["keybindings"].get_object()) {
    const std::string name(member.key);
    recorder.Clear();
    PressKey(SetKeyboardConsts(name), recorder);
    const auto inputs = recorder.inputs();
    ASSERT_EQ(inputs.size(), 1u) << name;
    const auto event = TranslateInput(inputs[0]);
    EXPECT_TRUE(event.has_value()) << name;
  }
}

}  // namespace
}  // namespace sendKey
