// The bindings of real layouts, compiled by libxkbcommon from the system's
// xkb-data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "layout/keyboard_layout.h"
#include "layout/layout_bindings.h"
#include "sendKey/keybindings.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

// A name is always given, so open_keyboard_layout() consults neither DISPLAY nor the keyboard
// configuration file, and the result does not hang on the session. The opened layout is gone
// before the loop body runs; the returned list owns its strings.
std::map<std::string, std::string> bindings_of(const std::string& layout) {
  std::map<std::string, std::string> codes;
  for (auto& [name, code] : layout_bindings(*open_keyboard_layout(layout), example_keybindings())) {
    codes.emplace(name, code);
  }
  return codes;
}

// Only the listed names are compared; further bindings of the layout pass unnoticed.
struct LayoutCase {
  std::string layout;
  std::map<std::string, std::string> codes;  // "": the name is left out
};

class RealLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RealLayout, BindsTheKeysThatTypeTheNamedCharacters) {
  const auto& c = GetParam();
  const auto codes = bindings_of(c.layout);
  for (const auto& [name, code] : c.codes) {
    const auto found = codes.find(name);
    if (code.empty()) {
      EXPECT_EQ(found, codes.end()) << c.layout << " binds " << name;
    } else {
      // Fatal, because the next line dereferences `found`; it ends the test for this layout,
      // leaving its later names unchecked.
      ASSERT_NE(found, codes.end()) << c.layout << " leaves out " << name;
      EXPECT_EQ(found->second, code) << c.layout << ": " << name;
    }
  }
  // Keys that no layout moves.
  for (const auto& [name, code] :
       {std::pair{"esc", "01"}, std::pair{"ctrl", "1D"}, std::pair{"ralt", "E038"},
        std::pair{"kp7", "47"}, std::pair{"space", "39"}, std::pair{"intlbackslash", "56"}}) {
    // layout_bindings() copies most of these codes from the example, as named_character() knows
    // none of the names; it adds "intlbackslash" itself if the example lacks it.
    EXPECT_EQ(codes.at(name), code) << c.layout << ": " << name;
  }
}

// The codes follow from the search order, lowest level first and then ascending scan code. In
// "fr", key 02 types & plain, so "1" is found there only in the Shift pass. In "gb", "backslash"
// comes from the example's name and "\" from the typed character, both at 56. "ru" types no Latin
// letter plain, so "a" keeps the example's 1E, while punctuation is still looked up: "period"
// moves to 35 and "leftbracket" is dropped because no key types [.
INSTANTIATE_TEST_SUITE_P(
    XkbData, RealLayout,
    ::testing::Values(
        LayoutCase{"us",
                   {{"a", "1E"}, {"z", "2C"}, {"backslash", "2B"}, {"grave", "29"}, {"-", "0C"}}},
        LayoutCase{"fr",
                   {{"a", "10"},
                    {"z", "11"},
                    {"q", "1E"},
                    {"m", "27"},
                    {"w", "2C"},
                    {"1", "02"},  // with Shift
                    {"é", "03"},
                    {"minus", "07"},
                    {"<", "56"},
                    {"^", "1A"},  // dead
                    {"period", "33"},
                    {"comma", "32"},
                    {"backslash", "09"},  // AltGr
                    {"\"", "04"}}},
        LayoutCase{"de",
                   {{"z", "15"},
                    {"y", "2C"},
                    {"ß", "0C"},
                    {"ü", "1A"},
                    {"minus", "35"},
                    {"<", "56"},
                    {"^", "29"},
                    {"´", "0D"},
                    {"grave", "0D"},  // dead, with Shift
                    {"#", "2B"},
                    {"slash", "08"}}},
        LayoutCase{"de(nodeadkeys)", {{"z", "15"}, {"^", "29"}, {"´", "0D"}}},
        LayoutCase{"gb",
                   {{"#", "2B"},
                    {"backslash", "56"},
                    {"\\", "56"},
                    {"grave", "29"},
                    {"apostrophe", "28"},
                    {"a", "1E"}}},
        LayoutCase{"es", {{"ñ", "27"}, {"ç", "2B"}, {"minus", "35"}, {"´", "28"}, {"<", "56"}}},
        LayoutCase{"it", {{"ò", "27"}, {"à", "28"}, {"ù", "2B"}, {"è", "1A"}, {"minus", "35"}}},
        LayoutCase{"ch", {{"z", "15"}, {"y", "2C"}, {"ü", "1A"}, {"ö", "27"}, {"$", "2B"}}},
        LayoutCase{"se", {{"å", "1A"}, {"ö", "27"}, {"ä", "28"}, {"'", "2B"}, {"minus", "35"}}},
        LayoutCase{"ru",
                   {{"a", "1E"},  // at its US place
                    {"z", "2C"},
                    {"q", "10"},
                    {"й", "10"},
                    {"ф", "1E"},
                    {"я", "2C"},
                    {"period", "35"},
                    {"1", "02"},
                    {"leftbracket", ""}}}));

TEST(XkbLayout, UsKeepsEveryCodeOfTheExample) {
  // The example binds the US layout: every name that the two share has the
  // example's code.
  const auto us = bindings_of("us");
  // Searched as raw text, so the example must write each member as "name": "code" with exactly one
  // space after the colon.
  const std::string text(example_keybindings());
  std::size_t shared = 0;
  for (const auto& [name, code] : us) {
    const std::string member = "\"" + name + "\": \"" + code + "\"";
    // Names that layout_bindings() adds from typed characters need not occur in the example.
    if (text.find("\"" + name + "\":") == std::string::npos) continue;
    EXPECT_NE(text.find(member), std::string::npos) << name << " " << code;
    // The loop walks the layout's names, so an example name missing from them shows up only in
    // this count. Four line ends belong to lines without a member.
    ++shared;
  }
  // One member a line in the example: every one of them is shared.
  EXPECT_EQ(shared, std::count(text.begin(), text.end(), '\n') - 4);
}

// Covers the JSON escaping too: "fr" types a double quote plain on key 04, so that character
// becomes a name. The file must be written and its directory made current before the first lookup.
TEST(XkbLayout, TheFileLoadsWithTheKeyBindingsReader) {
  const auto layout = open_keyboard_layout("fr");
  const auto list = layout_bindings(*layout, example_keybindings());
  testing::TemporaryDirectory directory;
  directory.write("keybindings.json", keybindings_json(list));
  const testing::CurrentDirectory in(directory.path());
  for (const auto& [name, code] : list) {
    EXPECT_EQ(sendKey::SetKeyboardConsts(name), *sendKey::ParseBase16(code)) << name;
  }
}

TEST(XkbLayout, UnknownNamesSayHowToListTheKnownOnes) {
  // The empty string is still a given name, so it must fail rather than fall back to the layout in
  // use. Names that do not parse and names that do not compile end in the same message.
  for (const std::string name : {"xx", "fr(nosuchvariant)", "fr(", "", "us,de"}) {
    try {
      open_keyboard_layout(name);
      ADD_FAILURE() << name;
    } catch (const UnknownLayout& unknown) {
      EXPECT_EQ(std::string(unknown.what()),
                "Unknown keyboard layout '" + name +
                    "' (/usr/share/X11/xkb/rules/evdev.lst lists the known ones under "
                    "'! layout')");
    }
  }
}

}  // namespace
}  // namespace tessilo
