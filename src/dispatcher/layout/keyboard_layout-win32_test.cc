#include "layout/keyboard_layout-win32.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "layout/layout_bindings.h"

namespace tessilo {
namespace {

HKL handle(std::uintptr_t value) { return reinterpret_cast<HKL>(value); }

const HKL FRENCH = handle(0x040C040C);
const HKL US = handle(0x04090409);

// What a real French layout (KBDFR) answers for some of its keys: the
// virtual key of each scan code, and the characters of each virtual key
// plain, with Shift and with AltGr (0: none; a negative one: a dead key).
struct FrenchKey {
  UINT scan;
  UINT virtual_key;
  int plain, shift, altgr;
};
constexpr FrenchKey FRENCH_KEYS[] = {
    {0x02, '1', u'&', u'1', 0},
    {0x03, '2', u'\u00E9', u'2', -u'~'},  // é 2 and a dead tilde
    {0x07, '6', u'-', u'6', u'|'},
    {0x09, '8', u'_', u'8', u'\\'},
    {0x10, 'A', u'a', u'A', 0},
    {0x11, 'Z', u'z', u'Z', 0},
    {0x12, 'E', u'e', u'E', u'\u20AC'},
    {0x1A, VK_OEM_6, -u'^', -u'\u00A8', 0},  // dead circumflex and diaeresis
    {0x1E, 'Q', u'q', u'Q', 0},
    {0x27, 'M', u'm', u'M', 0},
    {0x2C, 'W', u'w', u'W', 0},
    {0x32, VK_OEM_COMMA, u',', u'?', 0},
    {0x33, VK_OEM_PERIOD, u';', u'.', 0},
    {0x56, VK_OEM_102, u'<', u'>', 0},
};

// user32 with the French layout installable, a pending dead key taken by the
// next key as Windows takes it: ^ then e gives ê, ^ then q the two
// characters ^q.
class FakeSystem : public LayoutSystem {
 public:
  std::vector<HKL> had = {US};
  std::vector<std::wstring> loaded;
  std::vector<HKL> unloaded;
  HKL foreground = FRENCH;

  std::vector<HKL> installed() override { return had; }
  HKL load(const std::wstring& identifier) override {
    loaded.push_back(identifier);
    if (identifier == L"0000040C") return FRENCH;
    if (identifier == L"00000409") return US;
    return US;  // as Windows does for an identifier that it has no layout for
  }
  void unload(HKL layout) override { unloaded.push_back(layout); }
  HKL in_use() override { return foreground; }
  UINT virtual_key(UINT scan, HKL layout) override {
    EXPECT_EQ(layout, FRENCH);
    for (const auto& key : FRENCH_KEYS) {
      if (key.scan == scan) return key.virtual_key;
    }
    return 0;
  }
  int to_unicode(UINT virtual_key, UINT, const BYTE* keys, wchar_t* out, int, HKL layout) override {
    EXPECT_EQ(layout, FRENCH);
    const bool shift = (keys[VK_SHIFT] & 0x80) != 0;
    const bool altgr = (keys[VK_CONTROL] & 0x80) != 0 && (keys[VK_MENU] & 0x80) != 0;
    if (virtual_key == VK_SPACE) {
      out[0] = pending_ != 0 ? pending_ : u' ';
      pending_ = 0;
      return 1;
    }
    for (const auto& key : FRENCH_KEYS) {
      if (key.virtual_key != virtual_key) continue;
      const int c = altgr ? key.altgr : shift ? key.shift : key.plain;
      if (c == 0) return 0;
      if (c < 0) {
        pending_ = static_cast<wchar_t>(-c);
        out[0] = pending_;
        return -1;
      }
      const wchar_t accent = std::exchange(pending_, 0);
      if (accent == 0) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
      }
      if (accent == u'^' && c == u'e') {
        out[0] = u'\u00EA';
        return 1;
      }
      out[0] = accent;
      out[1] = static_cast<wchar_t>(c);
      return 2;
    }
    return 0;
  }

 private:
  wchar_t pending_ = 0;
};

std::map<std::string, std::string> codes_of(const KeyboardLayout& layout) {
  std::map<std::string, std::string> codes;
  for (auto& [name, code] : layout_bindings(layout, example_keybindings()))
    codes.emplace(name, code);
  return codes;
}

TEST(WindowsLayout, AnIdentifierLoadsTheLayoutAndUnloadsWhatTheUserDidNotHave) {
  FakeSystem system;
  {
    const auto layout = open_windows_layout(system, "0000040C");
    const auto codes = codes_of(*layout);
    const std::map<std::string, std::string> want = {{"a", "10"},         {"z", "11"},
                                                     {"q", "1E"},         {"m", "27"},
                                                     {"w", "2C"},         {"1", "02"},
                                                     {"é", "03"},         {"minus", "07"},
                                                     {"<", "56"},         {"^", "1A"},
                                                     {"e", "12"},         {"period", "33"},
                                                     {"backslash", "09"}, {"intlbackslash", "56"},
                                                     {"esc", "01"}};
    for (const auto& [name, code] : want) {
      ASSERT_TRUE(codes.contains(name)) << name;
      EXPECT_EQ(codes.at(name), code) << name;
    }
    EXPECT_FALSE(codes.contains("ê")) << "the dead circumflex was left pending";
    EXPECT_TRUE(system.unloaded.empty());
  }
  EXPECT_EQ(system.loaded, std::vector<std::wstring>{L"0000040C"});
  EXPECT_EQ(system.unloaded, std::vector<HKL>{FRENCH});

  // A layout that the user has stays.
  system.had.push_back(FRENCH);
  system.unloaded.clear();
  open_windows_layout(system, "0000040c");
  EXPECT_TRUE(system.unloaded.empty());
}

TEST(WindowsLayout, WithoutANameTheForegroundLayoutIsReadAndNothingLoaded) {
  FakeSystem system;
  {
    const auto layout = open_windows_layout(system, std::nullopt);
    EXPECT_EQ(layout->character(0x10, ShiftLevel::kPlain), U'a');
    EXPECT_EQ(layout->character(0x12, ShiftLevel::kAltGr), U'\u20AC');
    EXPECT_EQ(layout->character(0x1A, ShiftLevel::kShift), U'\u00A8');
    EXPECT_EQ(layout->character(0x1A, ShiftLevel::kPlain), U'^');
    EXPECT_EQ(layout->character(0x12, ShiftLevel::kPlain), U'e') << "the dead key was left pending";
    EXPECT_EQ(layout->character(0x1A, ShiftLevel::kPlain), U'^');
    EXPECT_EQ(layout->character(0x10, ShiftLevel::kPlain), U'a');
    EXPECT_EQ(layout->character(0x10, ShiftLevel::kAltGr), std::nullopt);
    // F1: no virtual key here.
    EXPECT_EQ(layout->character(0x3B, ShiftLevel::kPlain), std::nullopt);
  }
  EXPECT_TRUE(system.loaded.empty());
  EXPECT_TRUE(system.unloaded.empty());
}

// A malformed identifier is told apart from one that the system could not
// load.
TEST(WindowsLayout, UnknownIdentifiersSayWhatALayoutIdentifierIs) {
  const std::string malformed =
      "' (a layout identifier of eight hexadecimal digits, such as 0000040C; "
      "Get-WinUserLanguageList in PowerShell lists the installed ones)";
  const std::string not_loaded =
      "': the system could not load a layout of this identifier (Get-WinUserLanguageList in "
      "PowerShell lists the installed ones)";
  const std::pair<std::string, std::string> cases[] = {
      {"fr", malformed},       {"0000040", malformed}, {"0000040C0", malformed},
      {"0000xx0C", malformed}, {"", malformed},        {"0001FFFF", not_loaded}};
  for (const auto& [name, said] : cases) {
    FakeSystem system;
    system.had.clear();
    try {
      open_windows_layout(system, name);
      ADD_FAILURE() << name;
    } catch (const UnknownLayout& unknown) {
      EXPECT_EQ(std::string(unknown.what()), "Unknown keyboard layout '" + name + said);
    }
    // The layout that Windows handed back instead is not left loaded.
    EXPECT_EQ(system.unloaded.size(), system.loaded.size()) << name;
  }
}

}  // namespace
}  // namespace tessilo
