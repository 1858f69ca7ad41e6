// The names of an XKB layout: as the command line gives them ("de",
// "de(nodeadkeys)") and as the system's keyboard configuration
// (/etc/default/keyboard, XKBLAYOUT and XKBVARIANT) holds them.
#ifndef TESSILO_DISPATCHER_LAYOUT_XKB_NAMES_H_
#define TESSILO_DISPATCHER_LAYOUT_XKB_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace tessilo {

struct XkbLayoutName {
  std::string layout;   // "de"
  std::string variant;  // "nodeadkeys"; empty: the layout's basic variant
  bool operator==(const XkbLayoutName&) const = default;
};

// Parses "de" or "de(nodeadkeys)"; nothing for any other form (an empty
// layout, a missing parenthesis, white space, a list "us,de").
std::optional<XkbLayoutName> parse_xkb_layout_name(std::string_view text);

// Returns the first of XKBLAYOUT's layouts with the first of XKBVARIANT's
// variants from a configuration in the form of /etc/default/keyboard; nothing
// when XKBLAYOUT is absent or empty.
std::optional<XkbLayoutName> configured_xkb_layout(std::string_view configuration);

// Returns the name as the command line writes it: "de(nodeadkeys)", "fr".
std::string xkb_layout_text(const XkbLayoutName& name);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LAYOUT_XKB_NAMES_H_
