/*
 * Turns text into an XKB layout name and back. A name from the command line is split at its
 * parenthesis and both parts are checked by is_name(), while the system's configuration is scanned
 * line by line for two shell assignments, of whose lists the first items are taken.
 */
#include "layout/xkb_names.h"

#include <algorithm>
#include <cctype>

#include "text/text.h"

namespace tessilo {
namespace {

// Letters, digits and the few marks that XKB's names hold ("latin9",
// "dvorak-intl", "mac_nodeadkeys", "ca(fr-legacy)").
bool is_name(std::string_view text) {
  // The characters are taken as unsigned char because std::isalnum is undefined for negative
  // values, which bytes above 0x7F can be.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

// The value of `key` in shell assignments such as XKBLAYOUT="fr,us".
std::optional<std::string> assigned_value(std::string_view configuration, std::string_view key) {
  std::optional<std::string> value;
  while (!configuration.empty()) {
    const auto end = configuration.find('\n');
    std::string_view line = trim(configuration.substr(0, end));
    // A last line without a line break leaves nothing over, which ends the loop.
    configuration = end == std::string_view::npos ? "" : configuration.substr(end + 1);
    if (line.starts_with("export ")) line = trim(line.substr(7));
    // The "=" must follow the key directly, so XKBLAYOUTS="fr" is not taken for XKBLAYOUT.
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::string_view text = line.substr(key.size() + 1);
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
      const auto close = text.find(text[0], 1);
      // Text after the closing quote is dropped; without a closing quote the rest of the line is
      // the value.
      text = text.substr(1, close == std::string_view::npos ? text.npos : close - 1);
    } else {
      // An unquoted value ends at the first blank or #. npos is the largest value, so the minimum
      // also holds when only one is found, or neither.
      text = text.substr(0, std::min(text.find('#'), text.find_first_of(" \t")));
    }
    value = std::string(text);  // the last assignment counts, as in the shell
  }
  return value;
}

std::string_view first_of_list(std::string_view list) {
  return trim(list.substr(0, list.find(',')));
}

}  // namespace

std::optional<XkbLayoutName> parse_xkb_layout_name(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos) {
    if (!is_name(text)) return std::nullopt;
    return XkbLayoutName{std::string(text), ""};
  }
  const std::string_view layout = text.substr(0, open);
  if (!text.ends_with(')')) return std::nullopt;
  // The closing parenthesis is checked first, so the length cannot wrap: "de(nodeadkeys)" has 14
  // characters with open at 2, which leaves 10.
  const std::string_view variant = text.substr(open + 1, text.size() - open - 2);
  if (!is_name(layout) || !is_name(variant)) return std::nullopt;
  return XkbLayoutName{std::string(layout), std::string(variant)};
}

std::optional<XkbLayoutName> configured_xkb_layout(std::string_view configuration) {
  const auto layouts = assigned_value(configuration, "XKBLAYOUT");
  if (!layouts) return std::nullopt;
  const std::string_view layout = first_of_list(*layouts);
  if (layout.empty()) return std::nullopt;
  const auto variants = assigned_value(configuration, "XKBVARIANT");
  // The lists pair up by position, so ",phonetic" gives the first layout an empty variant.
  return XkbLayoutName{std::string(layout),
                       std::string(variants ? first_of_list(*variants) : std::string_view())};
}

std::string xkb_layout_text(const XkbLayoutName& name) {
  return name.variant.empty() ? name.layout : name.layout + "(" + name.variant + ")";
}

}  // namespace tessilo
