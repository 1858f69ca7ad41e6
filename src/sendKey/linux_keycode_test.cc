#include "linux_keycode.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "keybindings.h"
#include "recording_send_input.h"
#include "scratch_directory.h"
#include "send_input.h"
#include "send_key.h"

namespace sendKey {
namespace {

constexpr auto kPlain = ScanExtent::kPlain;
constexpr auto kExtended = ScanExtent::kExtended;

TEST(LinuxKeyCodeTest, MapsScanCodesToLinuxKeys) {
  const struct {
    std::uint8_t scan;
    ScanExtent extent;
    std::uint16_t code;
  } kCases[] = {
      // 0x01 to 0x58 keep their number.
      {0x01, kPlain, 1},       // Esc
      {0x1E, kPlain, 30},      // A
      {0x1D, kPlain, 29},      // left Ctrl
      {0x38, kPlain, 56},      // left Alt
      {0x48, kPlain, 72},      // keypad 8
      {0x53, kPlain, 83},      // keypad .
      {0x56, kPlain, 86},      // the key left of Z on ISO keyboards
      {0x58, kPlain, 88},      // F12
      {0x59, kPlain, 117},     // keypad =
      {0x64, kPlain, 183},     // F13
      {0x6E, kPlain, 193},     // F23
      {0x76, kPlain, 194},     // F24
      {0x70, kPlain, 93},      // Katakana/Hiragana
      {0x73, kPlain, 89},      // Ro
      {0x79, kPlain, 92},      // Henkan
      {0x7B, kPlain, 94},      // Muhenkan
      {0x7D, kPlain, 124},     // Yen
      {0x7E, kPlain, 121},     // keypad ,
      {0x1C, kExtended, 96},   // keypad Enter
      {0x1D, kExtended, 97},   // right Ctrl
      {0x35, kExtended, 98},   // keypad /
      {0x37, kExtended, 99},   // Print Screen
      {0x38, kExtended, 100},  // right Alt
      {0x47, kExtended, 102},  // Home
      {0x48, kExtended, 103},  // Up
      {0x49, kExtended, 104},  // Page Up
      {0x4B, kExtended, 105},  // Left
      {0x4D, kExtended, 106},  // Right
      {0x4F, kExtended, 107},  // End
      {0x50, kExtended, 108},  // Down
      {0x51, kExtended, 109},  // Page Down
      {0x52, kExtended, 110},  // Insert
      {0x53, kExtended, 111},  // Delete
      {0x5B, kExtended, 125},  // left Windows
      {0x5C, kExtended, 126},  // right Windows
      {0x5D, kExtended, 127},  // Menu
      {0x20, kExtended, 113},  // Mute
      {0x2E, kExtended, 114},  // Volume Down
      {0x30, kExtended, 115},  // Volume Up
      {0x22, kExtended, 164},  // Play/Pause
      {0x24, kExtended, 166},  // Stop
      {0x10, kExtended, 165},  // Previous Track
      {0x19, kExtended, 163},  // Next Track
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LinuxKeyCode(c.scan, c.extent), std::optional<std::uint16_t>(c.code))
        << std::hex << (c.extent == kExtended ? "E0" : "") << int{c.scan};
  }
}

TEST(LinuxKeyCodeTest, CodesWithoutAKeyHaveNone) {
  const struct {
    std::uint8_t scan;
    ScanExtent extent;
  } kCases[] = {
      {0x00, kPlain},    {0x5A, kPlain},    {0x6F, kPlain},    {0x80, kPlain},
      {0x9E, kPlain},  // the break code of A
      {0xFF, kPlain},    {0x00, kExtended}, {0x1E, kExtended}, {0x2A, kExtended},  // fake shift
      {0x01, kExtended}, {0xC8, kExtended}, {0xFF, kExtended},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LinuxKeyCode(c.scan, c.extent), std::nullopt)
        << std::hex << (c.extent == kExtended ? "E0" : "") << int{c.scan};
  }
}

// The table that the device's key bits and the kernel tests are drawn from
// holds every translation once, in its documented order.
TEST(ScanKeyTableTest, ListsEveryTranslationOnceInOrder) {
  std::vector<ScanKey> expected;
  for (const auto extent : {kPlain, kExtended}) {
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
