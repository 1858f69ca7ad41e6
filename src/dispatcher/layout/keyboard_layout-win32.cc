#include "layout/keyboard_layout-win32.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace tessilo {
namespace {

constexpr BYTE DOWN = 0x80;
// ToUnicodeEx's flag that leaves the keyboard state (a pending dead key)
// alone, from Windows 10 1607 on; older systems and Wine ignore it, so a dead
// key is also cleared by hand.
constexpr UINT KEEP_KEYBOARD_STATE = 0x4;
constexpr UINT SPACE_SCAN = 0x39;

using KeyState = std::array<BYTE, 256>;

KeyState state_of(ShiftLevel level) {
  KeyState keys{};
  switch (level) {
    case ShiftLevel::kPlain:
      break;
    case ShiftLevel::kShift:
      keys[VK_SHIFT] = keys[VK_LSHIFT] = DOWN;
      break;
    case ShiftLevel::kAltGr:  // what Windows makes of AltGr: left Ctrl with right Alt
      keys[VK_CONTROL] = keys[VK_LCONTROL] = keys[VK_MENU] = keys[VK_RMENU] = DOWN;
      break;
  }
  return keys;
}

// One character of one or two UTF-16 units; nothing for control characters
// and for more than one character (a ligature).
std::optional<char32_t> one_character(const wchar_t* units, int count) {
  char32_t c = 0;
  if (count == 1 && !IS_HIGH_SURROGATE(units[0]) && !IS_LOW_SURROGATE(units[0])) {
    c = units[0];
  } else if (count == 2 && IS_SURROGATE_PAIR(units[0], units[1])) {
    c = 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
  } else {
    return std::nullopt;
  }
  if (c < 0x20 || c == 0x7F) return std::nullopt;
  return c;
}

class WindowsLayout : public KeyboardLayout {
 public:
  // kOwned: the layout was loaded here, and is unloaded when this goes.
  enum class Ownership { kBorrowed, kOwned };

  WindowsLayout(LayoutSystem& system, HKL layout, Ownership ownership)
      : system_(system), layout_(layout), ownership_(ownership) {}
  ~WindowsLayout() override {
    if (ownership_ == Ownership::kOwned) system_.unload(layout_);
  }
  WindowsLayout(const WindowsLayout&) = delete;
  WindowsLayout& operator=(const WindowsLayout&) = delete;

  std::optional<char32_t> character(std::uint8_t scan, ShiftLevel level) const override {
    const UINT key = system_.virtual_key(scan, layout_);
    if (key == 0) return std::nullopt;
    const KeyState keys = state_of(level);
    std::array<wchar_t, 8> out{};
    const int count = system_.to_unicode(key, scan, keys.data(), out.data(),
                                         static_cast<int>(out.size()), layout_);
    if (count < 0) {
      clear_dead_key();
      return one_character(out.data(), 1);
    }
    return one_character(out.data(), count);
  }

 private:
  // A dead key waits for the next key; a space takes it, as the accent alone.
  void clear_dead_key() const {
    const KeyState none{};
    std::array<wchar_t, 8> out{};
    for (int tries = 0; tries < 4; ++tries) {
      if (system_.to_unicode(VK_SPACE, SPACE_SCAN, none.data(), out.data(),
                             static_cast<int>(out.size()), layout_) >= 0) {
        return;
      }
    }
  }

  LayoutSystem& system_;
  HKL layout_;
  Ownership ownership_;
};

// A name that is no layout identifier at all.
UnknownLayout unknown_layout(std::string_view name) {
  return UnknownLayout(fmt::format(
      "Unknown keyboard layout '{}' (a layout identifier of eight hexadecimal digits, such as "
      "0000040C; Get-WinUserLanguageList in PowerShell lists the installed ones)",
      name));
}

// An identifier of the right form that the system could not load.
UnknownLayout unloadable_layout(std::string_view identifier) {
  return UnknownLayout(fmt::format(
      "Unknown keyboard layout '{}': the system could not load a layout of this identifier "
      "(Get-WinUserLanguageList in PowerShell lists the installed ones)",
      identifier));
}

// Eight hexadecimal digits, in upper case as the system lists them: the low
// four the language, the high four the layout's variant.
std::optional<std::wstring> layout_identifier(const std::string& name) {
  if (name.size() != 8 || !std::all_of(name.begin(), name.end(),
                                       [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  std::wstring identifier;
  for (const char c : name)
    identifier += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
  return identifier;
}

std::unique_ptr<KeyboardLayout> named_layout(LayoutSystem& system, const std::string& name) {
  const auto identifier = layout_identifier(name);
  if (!identifier) throw unknown_layout(name);
  const std::vector<HKL> had = system.installed();
  const HKL layout = system.load(*identifier);
  // For an identifier that names no layout, Windows may hand back another
  // one (the default) rather than fail: the language must be the asked one.
  const auto language = static_cast<WORD>(std::stoul(name.substr(4), nullptr, 16));
  const bool found =
      layout != nullptr && LOWORD(reinterpret_cast<std::uintptr_t>(layout)) == language;
  const bool loaded_here =
      layout != nullptr && std::find(had.begin(), had.end(), layout) == had.end();
  if (!found) {
    if (loaded_here) system.unload(layout);
    throw unloadable_layout(name);
  }
  return std::make_unique<WindowsLayout>(
      system, layout,
      loaded_here ? WindowsLayout::Ownership::kOwned : WindowsLayout::Ownership::kBorrowed);
}

class User32Layouts : public LayoutSystem {
 public:
  std::vector<HKL> installed() override {
    std::vector<HKL> layouts(
        static_cast<std::size_t>(std::max(GetKeyboardLayoutList(0, nullptr), 0)));
    const int count = GetKeyboardLayoutList(static_cast<int>(layouts.size()), layouts.data());
    layouts.resize(static_cast<std::size_t>(std::max(count, 0)));
    return layouts;
  }
  HKL load(const std::wstring& identifier) override {
    return LoadKeyboardLayoutW(identifier.c_str(), KLF_NOTELLSHELL);
  }
  void unload(HKL layout) override { UnloadKeyboardLayout(layout); }
  HKL in_use() override {
    const HWND window = GetForegroundWindow();
    const DWORD thread = window != nullptr ? GetWindowThreadProcessId(window, nullptr) : 0;
    return GetKeyboardLayout(thread);
  }
  UINT virtual_key(UINT scan, HKL layout) override {
    return MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, layout);
  }
  int to_unicode(UINT virtual_key, UINT scan, const BYTE* keys, wchar_t* out, int size,
                 HKL layout) override {
    return ToUnicodeEx(virtual_key, scan, keys, out, size, KEEP_KEYBOARD_STATE, layout);
  }
};

}  // namespace

LayoutSystem& user32_layouts() {
  static User32Layouts layouts;
  return layouts;
}

std::unique_ptr<KeyboardLayout> open_windows_layout(LayoutSystem& system,
                                                    const std::optional<std::string>& name) {
  if (name) return named_layout(system, *name);
  return std::make_unique<WindowsLayout>(system, system.in_use(),
                                         WindowsLayout::Ownership::kBorrowed);
}

std::unique_ptr<KeyboardLayout> open_keyboard_layout(const std::optional<std::string>& name) {
  return open_windows_layout(user32_layouts(), name);
}

}  // namespace tessilo
