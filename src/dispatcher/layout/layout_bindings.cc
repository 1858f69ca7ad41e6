#include "layout/layout_bindings.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "text/utf8.h"

namespace tessilo {
namespace {

// The keys whose characters depend on the layout: the four rows of the main
// block, the ISO key 0x56 and the two Japanese and Brazilian keys 0x73 and
// 0x7D, in ascending order.
constexpr auto MAIN_BLOCK = [] {
  std::array<std::uint8_t, 51> keys{};
  std::size_t next = 0;
  for (const auto& [first, last] : {std::pair{0x02, 0x0D}, std::pair{0x10, 0x1B},
                                    std::pair{0x1E, 0x29}, std::pair{0x2B, 0x35}}) {
    for (int scan = first; scan <= last; ++scan) keys[next++] = static_cast<std::uint8_t>(scan);
  }
  for (const std::uint8_t scan : {0x56, 0x73, 0x7D}) keys[next++] = scan;
  return keys;
}();

constexpr std::uint8_t INTL_BACKSLASH = 0x56;

// The example's names of punctuation characters.
constexpr std::pair<std::string_view, char32_t> PUNCTUATION_NAMES[] = {
    {"minus", U'-'},     {"equal", U'='},       {"leftbracket", U'['}, {"rightbracket", U']'},
    {"semicolon", U';'}, {"apostrophe", U'\''}, {"grave", U'`'},       {"backslash", U'\\'},
    {"comma", U','},     {"period", U'.'},      {"slash", U'/'},
};

bool is_latin_letter(char32_t c) { return c >= U'a' && c <= U'z'; }

// The character that an example name names, if it names one.
std::optional<char32_t> named_character(std::string_view name) {
  if (name.size() == 1 && (is_latin_letter(name[0]) || (name[0] >= '0' && name[0] <= '9'))) {
    return static_cast<char32_t>(name[0]);
  }
  for (const auto& [word, character] : PUNCTUATION_NAMES) {
    if (word == name) return character;
  }
  return std::nullopt;
}

// White space, control characters and the invisible spaces make no name: a
// key name carries no white space.
bool makes_name(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  return c != 0x205F && c != 0x3000 && c != 0xFEFF;
}

std::string scan_text(std::uint8_t scan) { return fmt::format("{:02X}", scan); }

// Where each character is typed at its lowest level: the first key of the
// main block at the lowest level that types it.
std::map<char32_t, std::uint8_t> lowest_keys(const KeyboardLayout& layout) {
  std::map<char32_t, std::uint8_t> keys;
  for (const ShiftLevel level : {ShiftLevel::kPlain, ShiftLevel::kShift, ShiftLevel::kAltGr}) {
    for (const std::uint8_t scan : MAIN_BLOCK) {
      if (const auto c = layout.character(scan, level)) keys.emplace(*c, scan);
    }
  }
  return keys;
}

bool types_latin_letters(const KeyboardLayout& layout) {
  return std::any_of(MAIN_BLOCK.begin(), MAIN_BLOCK.end(), [&](std::uint8_t scan) {
    const auto c = layout.character(scan, ShiftLevel::kPlain);
    return c && is_latin_letter(*c);
  });
}

// The example's bindings in its order, the last of a repeated name counting
// in its first place.
std::vector<KeyBinding> example_bindings(std::string_view example) {
  simdjson::dom::parser parser;
  simdjson::dom::object members;
  if (parser.parse(simdjson::padded_string(example))["keybindings"].get(members)) {
    throw std::runtime_error("The example key bindings hold no \"keybindings\" object");
  }
  std::vector<KeyBinding> bindings;
  for (const auto member : members) {
    std::string_view code;
    if (member.value.get(code)) continue;
    const std::string_view name = member.key;
    auto same = std::find_if(bindings.begin(), bindings.end(),
                             [&](const KeyBinding& binding) { return binding.name == name; });
    if (same != bindings.end()) {
      same->code = code;
    } else {
      bindings.push_back({std::string(name), std::string(code)});
    }
  }
  return bindings;
}

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::vector<KeyBinding> layout_bindings(const KeyboardLayout& layout, std::string_view example) {
  const auto lowest = lowest_keys(layout);
  const bool latin = types_latin_letters(layout);
  std::vector<KeyBinding> bindings;
  std::set<std::string, std::less<>> names;
  for (KeyBinding& binding : example_bindings(example)) {
    const auto character = named_character(binding.name);
    if (character && (latin || !is_latin_letter(*character))) {
      const auto key = lowest.find(*character);
      if (key == lowest.end()) continue;
      binding.code = scan_text(key->second);
    }
    names.insert(binding.name);
    bindings.push_back(std::move(binding));
  }
  const auto add = [&](std::string name, std::uint8_t scan) {
    if (names.insert(name).second) bindings.push_back({std::move(name), scan_text(scan)});
  };
  for (const std::uint8_t scan : MAIN_BLOCK) {
    const auto c = layout.character(scan, ShiftLevel::kPlain);
    if (c && makes_name(*c)) add(utf8_of(*c), scan);
    if (scan == INTL_BACKSLASH) add("intlbackslash", scan);
  }
  return bindings;
}

std::string keybindings_json(const std::vector<KeyBinding>& bindings) {
  std::string out = "{\n  \"keybindings\": {";
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_text(out, bindings[i].name);
    out += ": ";
    append_json_text(out, bindings[i].code);
  }
  out += "\n  }\n}\n";
  return out;
}

}  // namespace tessilo
