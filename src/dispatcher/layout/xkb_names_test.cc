/*
 * Runs tables of inputs through the two parsers of XKB layout names, where nullopt stands for text
 * that must be refused. Each failure prints the input that caused it.
 */
#include "layout/xkb_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessilo {
namespace {

// The refused forms cover an empty layout or variant, a parenthesis left open or followed by more
// text, and characters outside letters, digits, "_" and "-", such as the comma, the space, the dot
// and the slash.
TEST(XkbLayoutName, LayoutWithAnOptionalVariant) {
  const struct {
    std::string text;
    std::optional<XkbLayoutName> name;
  } kCases[] = {
      {"fr", XkbLayoutName{"fr", ""}},
      {"de(nodeadkeys)", XkbLayoutName{"de", "nodeadkeys"}},
      {"us(intl)", XkbLayoutName{"us", "intl"}},
      {"ca(fr-legacy)", XkbLayoutName{"ca", "fr-legacy"}},
      {"latam(deadtilde)", XkbLayoutName{"latam", "deadtilde"}},
      {"", std::nullopt},
      {"()", std::nullopt},
      {"de()", std::nullopt},
      {"(intl)", std::nullopt},
      {"de(nodeadkeys", std::nullopt},
      {"de(nodeadkeys)x", std::nullopt},
      {"us,de", std::nullopt},
      {"us de", std::nullopt},
      {"../../etc/passwd", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(parse_xkb_layout_name(c.text), c.name) << c.text;
    // An accepted name must also come back as the very text it was parsed from, so the writer and
    // the parser are held to the same form.
    if (c.name) {
      EXPECT_EQ(xkb_layout_text(*c.name), c.text);
    }
  }
}

// In "us,ru" with ",phonetic" the variant belongs to ru, so us gets none. A variant without a
// layout, an empty layout, a commented-out line and a longer key such as XKBLAYOUTS all give
// nothing.
TEST(XkbLayoutName, FirstLayoutOfTheKeyboardConfiguration) {
  const struct {
    std::string configuration;
    std::optional<XkbLayoutName> name;
  } kCases[] = {
      // Debian's own form
      {"# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\n"
       "XKBOPTIONS=\"\"\n\nBACKSPACE=\"guess\"\n",
       XkbLayoutName{"fr", ""}},
      {"XKBLAYOUT=\"de,us\"\nXKBVARIANT=\"nodeadkeys,\"\n", XkbLayoutName{"de", "nodeadkeys"}},
      {"XKBLAYOUT=us,ru\nXKBVARIANT=,phonetic\n", XkbLayoutName{"us", ""}},
      {"XKBLAYOUT='gb' # the office's\n", XkbLayoutName{"gb", ""}},
      {"XKBLAYOUT=se # comment\r\n", XkbLayoutName{"se", ""}},
      {"export XKBLAYOUT=\"ch\"\nXKBVARIANT=\"fr\"\n", XkbLayoutName{"ch", "fr"}},
      {"XKBLAYOUT=\"it\"\nXKBLAYOUT=\"es\"\n", XkbLayoutName{"es", ""}},  // the last counts
      {"  XKBLAYOUT=\"pl\"\n", XkbLayoutName{"pl", ""}},
      {"XKBVARIANT=\"intl\"\n", std::nullopt},
      {"XKBLAYOUT=\"\"\n", std::nullopt},
      {"#XKBLAYOUT=\"fr\"\n", std::nullopt},
      {"XKBLAYOUTS=\"fr\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(configured_xkb_layout(c.configuration), c.name) << c.configuration;
  }
}

}  // namespace
}  // namespace tessilo
