/*
 * Checks layout_bindings() against small made-up keyboards, and the text form of its result
 * against the reader of the bindings file. FakeLayout stands in for a system layout, and
 * bindings() passes one to the function together with a short example text. The expected lists are
 * compared whole, so the order of the bindings is tested along with the codes. The last two tests
 * need no layout: one writes a list to a scratch directory and looks its names up again, the other
 * compares the built-in example with the file on disk.
 */
#include "layout/layout_bindings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sendKey/keybindings.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

// A layout given as the characters of its keys, plain, Shift and AltGr
// (U'\0': nothing at that level).
class FakeLayout : public KeyboardLayout {
 public:
  // With shift and altgr defaulting to 0, a row such as {0x0C, U'-'} describes a key that types
  // only its plain character.
  struct Key {
    std::uint8_t scan;
    char32_t plain, shift = 0, altgr = 0;
  };
  explicit FakeLayout(const std::vector<Key>& keys) {
    // A scan code given twice keeps its last row, since the map holds one key per code.
    for (const Key& key : keys) keys_[key.scan] = key;
  }
  std::optional<char32_t> character(std::uint8_t scan, ShiftLevel level) const override {
    const auto key = keys_.find(scan);
    // A scan code that the test did not list answers like a key that types nothing, so each test
    // names only the keys it is about.
    if (key == keys_.end()) return std::nullopt;
    const char32_t c = level == ShiftLevel::kPlain   ? key->second.plain
                       : level == ShiftLevel::kShift ? key->second.shift
                                                     : key->second.altgr;
    if (c == 0) return std::nullopt;
    return c;
  }

 private:
  std::map<std::uint8_t, Key> keys_;
};

// Mixes names that follow the layout (digits, letters, minus, backslash, period) with names that
// keep their code (esc, space, kp7, ralt), so one list shows both rules.
constexpr std::string_view EXAMPLE = R"({"keybindings": {
  "esc": "01", "1": "02", "2": "03", "minus": "0C", "q": "10", "a": "1E", "z": "2C",
  "backslash": "2B", "space": "39", "kp7": "47", "period": "34", "ralt": "E038"
}})";

std::vector<KeyBinding> bindings(const std::vector<FakeLayout::Key>& keys,
                                 std::string_view example = EXAMPLE) {
  return layout_bindings(FakeLayout(keys), example);
}

TEST(LayoutBindings, CharacterNamesTakeTheKeyOfTheLowestLevelAndTheLowestScanCode) {
  // 1 only with Shift, 2 plain on 0x2B but with Shift on 0x03, minus plain on
  // two keys, the period only with AltGr, the backslash not at all.
  const auto got = bindings({{0x02, U'&', U'1'},
                             {0x03, U'é', U'2'},
                             {0x0C, U'-'},
                             {0x10, U'a'},
                             {0x1E, U'q'},
                             {0x2B, U'2'},
                             {0x2C, U'w', U'W', U'.'},
                             {0x35, U'-', U'_'}});
  // z and backslash are missing because no key types them. From minus on 0x0C and 0x35 the lower
  // code wins. The own names then skip a, q and 2, which the example's names have already bound,
  // and the second "-" on 0x35, which 0x0C has taken.
  const std::vector<KeyBinding> want = {
      {"esc", "01"}, {"1", "02"},     {"2", "2B"},   {"minus", "0C"},  {"q", "1E"},
      {"a", "10"},   {"space", "39"}, {"kp7", "47"}, {"period", "2C"}, {"ralt", "E038"},
      {"&", "02"},   {"é", "03"},     {"-", "0C"},   {"w", "2C"},      {"intlbackslash", "56"}};
  EXPECT_EQ(got, want);
}

TEST(LayoutBindings, OwnNamesComeByScanCodeWithoutWhiteSpaceAndWithDeadAccents) {
  const auto got = bindings({{0x29, U'^'},       // a dead circumflex answers its accent
                             {0x0D, U'\u00B4'},  // a dead acute
                             {0x1A, U'\u00A0'},  // no-break space
                             {0x1B, U' '},
                             {0x28, U'\t'},
                             {0x56, U'<', U'>', U'|'},
                             {0x73, U'/'},
                             {0x10, U'q'},
                             {0x1E, U'a'}},
                            R"({"keybindings": {"a": "1E", "q": "10", "z": "2C"}})");
  // z is left out since the layout types a and q plainly and so counts as Latin. The accents sort
  // by scan code, 0D before 29, whatever the order of the rows above. The three white space keys
  // give no name, and intlbackslash takes its place at 0x56, ahead of the key 0x73.
  const std::vector<KeyBinding> want = {{"a", "1E"}, {"q", "10"}, {"´", "0D"},
                                        {"^", "29"}, {"<", "56"}, {"intlbackslash", "56"},
                                        {"/", "73"}};
  EXPECT_EQ(got, want);
}

TEST(LayoutBindings, LayoutsWithoutLatinLettersKeepTheLettersInPlace) {
  // Cyrillic on the letter keys, Latin letters only with AltGr: the letters
  // stay at the example's places, the digits and the period follow the layout.
  const auto got = bindings(
      {{0x02, U'1'}, {0x10, U'й', 0, U'a'}, {0x1E, U'ф'}, {0x2C, U'я'}, {0x35, U'.', U','}});
  // The a that AltGr types on 0x10 neither makes the layout Latin nor moves the name a, which
  // stays at 1E. The names 2, minus and backslash are not letters, so they still drop out when no
  // key types them.
  const std::vector<KeyBinding> want = {{"esc", "01"},    {"1", "02"},
                                        {"q", "10"},      {"a", "1E"},
                                        {"z", "2C"},      {"space", "39"},
                                        {"kp7", "47"},    {"period", "35"},
                                        {"ralt", "E038"}, {"й", "10"},
                                        {"ф", "1E"},      {"я", "2C"},
                                        {".", "35"},      {"intlbackslash", "56"}};
  EXPECT_EQ(got, want);
}

// Repeated names are merged: esc keeps its place before f1 but takes the later code E001. The
// layout has no keys at all, which shows that intlbackslash is bound even when 0x56 types nothing.
TEST(LayoutBindings, TheExamplesLastDuplicateCountsInItsFirstPlace) {
  const auto got = bindings({}, R"({"keybindings": {"esc": "01", "f1": "3B", "esc": "E001"}})");
  const std::vector<KeyBinding> want = {{"esc", "E001"}, {"f1", "3B"}, {"intlbackslash", "56"}};
  EXPECT_EQ(got, want);
  // Valid JSON without the member "keybindings" is refused too, not read as an empty list.
  EXPECT_THROW(bindings({}, R"({"bindings": {}})"), std::runtime_error);
}

// The quote and the backslash must be escaped in the JSON while é stays as plain UTF-8. The
// lookups then prove that the reader undoes those escapes.
TEST(KeybindingsJson, WritesTheExamplesFormAndLoadsWithTheKeyBindingsReader) {
  const std::vector<KeyBinding> list = {{"esc", "01"}, {"\"", "04"}, {"\\", "2B"}, {"é", "03"}};
  const std::string text = keybindings_json(list);
  EXPECT_EQ(text,
            "{\n"
            "  \"keybindings\": {\n"
            "    \"esc\": \"01\",\n"
            "    \"\\\"\": \"04\",\n"
            "    \"\\\\\": \"2B\",\n"
            "    \"é\": \"03\"\n"
            "  }\n"
            "}\n");
  testing::TemporaryDirectory directory;
  directory.write("keybindings.json", text);
  // The file has to be written and its directory made current before the first lookup, because
  // SetKeyboardConsts() is given only a name and no path.
  const testing::CurrentDirectory in(directory.path());
  for (const auto& [name, code] : list) {
    EXPECT_EQ(sendKey::SetKeyboardConsts(name), *sendKey::ParseBase16(code)) << name;
  }
}

TEST(ExampleKeybindings, IsTheShippedFile) {
  // Binary mode keeps the line ends as they are on disk, so the comparison is byte for byte.
  std::ifstream file(TESSILO_EXAMPLES_DIR "/keybindings.json", std::ios::binary);
  const std::string shipped{std::istreambuf_iterator<char>(file), {}};
  // A file that cannot be opened reads as empty text, so this stops the test there with a clear
  // cause.
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(example_keybindings(), shipped);
}

}  // namespace
}  // namespace tessilo
