// Layouts through libxkbcommon: compiled from Debian's xkb-data by name, or
// read from the X server, whose keymap and active group are the ones that
// the keys typed here reach.
#include <fmt/format.h>
#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "console/log.h"
#include "layout/keyboard_layout.h"
#include "layout/xkb_names.h"
#include "sendKey/linux_keycode.h"

namespace tessilo {
namespace {

constexpr const char* KEYBOARD_CONFIGURATION = "/etc/default/keyboard";
constexpr const char* RULES = "evdev";
constexpr const char* MODEL = "pc105";
// X and XKB key codes are the Linux key codes plus 8.
constexpr xkb_keycode_t EVDEV_OFFSET = 8;
constexpr xkb_keycode_t LEFT_SHIFT = KEY_LEFTSHIFT + EVDEV_OFFSET;
constexpr xkb_keycode_t RIGHT_ALT = KEY_RIGHTALT + EVDEV_OFFSET;

// The dead keys by the spacing form of their accents.
constexpr std::pair<xkb_keysym_t, char32_t> DEAD_ACCENTS[] = {
    {XKB_KEY_dead_grave, U'`'},
    {XKB_KEY_dead_acute, U'\u00B4'},
    {XKB_KEY_dead_circumflex, U'^'},
    {XKB_KEY_dead_tilde, U'~'},
    {XKB_KEY_dead_macron, U'\u00AF'},
    {XKB_KEY_dead_breve, U'\u02D8'},
    {XKB_KEY_dead_abovedot, U'\u02D9'},
    {XKB_KEY_dead_diaeresis, U'\u00A8'},
    {XKB_KEY_dead_abovering, U'\u02DA'},
    {XKB_KEY_dead_doubleacute, U'\u02DD'},
    {XKB_KEY_dead_caron, U'\u02C7'},
    {XKB_KEY_dead_cedilla, U'\u00B8'},
    {XKB_KEY_dead_ogonek, U'\u02DB'},
    {XKB_KEY_dead_iota, U'\u037A'},
    {XKB_KEY_dead_belowdot, U'.'},
    {XKB_KEY_dead_hook, U'\u02C0'},
    {XKB_KEY_dead_horn, U'\u031B'},
    {XKB_KEY_dead_stroke, U'/'},
    {XKB_KEY_dead_semivoiced_sound, U'\u309C'},
    {XKB_KEY_dead_voiced_sound, U'\u309B'},
};

struct Unref {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Context = std::unique_ptr<xkb_context, Unref>;
using Keymap = std::unique_ptr<xkb_keymap, Unref>;
using State = std::unique_ptr<xkb_state, Unref>;
using Connection = std::unique_ptr<xcb_connection_t, Unref>;

// Without the environment's XKB_DEFAULT_* names, and silent: a layout that
// does not compile is reported in one line of the program's own.
Context new_context() {
  Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context) throw std::runtime_error("Could not set up the keyboard layout compiler");
  xkb_context_set_log_fn(context.get(), [](xkb_context*, xkb_log_level, const char*, va_list) {});
  return context;
}

xkb_keysym_t plain_keysym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group) {
  const xkb_keysym_t* syms = nullptr;
  return xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &syms) == 1 ? syms[0]
                                                                             : XKB_KEY_NoSymbol;
}

// The key that chooses the third level (AltGr): right Alt where the layout
// makes it so, else the first key that does; nothing for a layout of two
// levels.
std::optional<xkb_keycode_t> third_level_key(xkb_keymap* keymap, xkb_layout_index_t group) {
  if (plain_keysym(keymap, RIGHT_ALT, group) == XKB_KEY_ISO_Level3_Shift) return RIGHT_ALT;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
       ++key) {
    if (plain_keysym(keymap, key, group) == XKB_KEY_ISO_Level3_Shift) return key;
  }
  return std::nullopt;
}

class XkbLayout : public KeyboardLayout {
 public:
  XkbLayout(Keymap keymap, xkb_layout_index_t group) : keymap_(std::move(keymap)) {
    levels_[0] = state_with(group, std::nullopt);
    levels_[1] = state_with(group, LEFT_SHIFT);
    if (const auto key = third_level_key(keymap_.get(), group)) levels_[2] = state_with(group, key);
  }

  std::optional<char32_t> character(std::uint8_t scan, ShiftLevel level) const override {
    const auto code = sendKey::LinuxKeyCode(scan, sendKey::ScanExtent::kPlain);
    const auto& state = levels_[static_cast<std::size_t>(level)];
    if (!code || !state) return std::nullopt;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), *code + EVDEV_OFFSET);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    if (const char32_t c = xkb_keysym_to_utf32(sym); c != 0) return c;
    for (const auto& [dead, accent] : DEAD_ACCENTS) {
      if (dead == sym) return accent;
    }
    return std::nullopt;
  }

 private:
  // A state in `group` with `held` down.
  State state_with(xkb_layout_index_t group, std::optional<xkb_keycode_t> held) const {
    State state(xkb_state_new(keymap_.get()));
    if (!state) throw std::runtime_error("Could not set up the keyboard layout's state");
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
    if (held) xkb_state_update_key(state.get(), *held, XKB_KEY_DOWN);
    return state;
  }

  Keymap keymap_;
  State levels_[3];  // by ShiftLevel
};

std::unique_ptr<KeyboardLayout> compiled_layout(const XkbLayoutName& name) {
  const Context context = new_context();
  const xkb_rule_names names{RULES, MODEL, name.layout.c_str(), name.variant.c_str(), ""};
  Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  return std::make_unique<XkbLayout>(std::move(keymap), 0);
}

// `where`: where the name was read, as " in FILE"; empty for the command line.
UnknownLayout unknown_layout(std::string_view name, std::string_view where = {}) {
  return UnknownLayout(fmt::format(
      "Unknown keyboard layout '{}'{} (/usr/share/X11/xkb/rules/evdev.lst lists the known ones "
      "under '! layout')",
      name, where));
}

// The X server's keymap in its active group; nothing when the display
// cannot be reached or has no XKB.
std::unique_ptr<KeyboardLayout> display_layout() {
  Connection connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
  if (!xkb_x11_setup_xkb_extension(
          connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return nullptr;
  const Context context = new_context();
  Keymap keymap(xkb_x11_keymap_new_from_device(context.get(), connection.get(), device,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  const State state(xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
  if (!state) return nullptr;
  const xkb_layout_index_t group =
      xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  return std::make_unique<XkbLayout>(std::move(keymap), group);
}

// The first layout of the system's keyboard configuration, else the US one.
std::unique_ptr<KeyboardLayout> configured_layout() {
  std::ifstream file(KEYBOARD_CONFIGURATION);
  if (!file) {
    logger().warning(
        "There is no {} to take the keyboard layout from; writing the bindings of "
        "'us'",
        KEYBOARD_CONFIGURATION);
    return compiled_layout({"us", ""});
  }
  const std::string configuration{std::istreambuf_iterator<char>(file), {}};
  const auto name = configured_xkb_layout(configuration);
  if (!name) {
    logger().warning("{} names no keyboard layout (XKBLAYOUT); writing the bindings of 'us'",
                     KEYBOARD_CONFIGURATION);
    return compiled_layout({"us", ""});
  }
  auto layout = compiled_layout(*name);
  if (!layout) {
    throw unknown_layout(xkb_layout_text(*name), fmt::format(" in {}", KEYBOARD_CONFIGURATION));
  }
  return layout;
}

}  // namespace

std::unique_ptr<KeyboardLayout> open_keyboard_layout(const std::optional<std::string>& name) {
  if (name) {
    const auto parsed = parse_xkb_layout_name(*name);
    auto layout = parsed ? compiled_layout(*parsed) : nullptr;
    if (!layout) throw unknown_layout(*name);
    return layout;
  }
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    if (auto layout = display_layout()) return layout;
    logger().warning("Could not read the keyboard layout of the X display '{}'; using {}", display,
                     KEYBOARD_CONFIGURATION);
  }
  return configured_layout();
}

}  // namespace tessilo
