// Typing of YAML values. The document reader hands out untyped scalars; these
// functions resolve plain scalars with the YAML 1.2 core schema (quoted and
// block scalars are always text) and write values in the bracketed notation
// of the log: ['ctrl', 'a'], {'name': 'Play'}, None, True, 60.
#ifndef TESSILO_DISPATCHER_MAPPING_YAML_YAML_VALUE_H_
#define TESSILO_DISPATCHER_MAPPING_YAML_YAML_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mapping/yaml/yaml_document.h"

namespace tessilo {

enum class ValueKind { kNull, kBoolean, kInteger, kFloat, kText, kSequence, kMapping };

// The kind of a node: null for ~, null/Null/NULL and empty plain scalars;
// booleans true/false in lower, capitalised and upper case; integers in
// decimal ([-+]?[0-9]+, leading zeros allowed), 0o octal and 0x hexadecimal;
// floats per the core schema (.inf, .nan included); any other scalar is text.
// An explicit core tag other than !!str types its scalar as a plain one;
// !!str, the non-specific "!" and other tags make it text.
ValueKind kind_of(const YamlNode& node);

// The value of an integer node; nothing when it lies outside 64 bits.
std::optional<std::int64_t> integer_of(const YamlNode& node);

// A decimal integer in text: optional white space, an optional sign, ASCII
// digits (leading zeros allowed), optional white space. Nothing for anything
// else, and for a number outside 64 bits (`out_of_range` tells which).
std::optional<std::int64_t> parse_decimal(std::string_view text, bool* out_of_range = nullptr);

// Bracketed notation: text in single quotes (escaped as a Python literal
// would be), None, True/False, integers in decimal, sequences in [ ], mappings
// in { } with their members in file order. A collection that holds itself is
// written [...] or {...}; past 10,000 characters the text is cut off with
// "...", so that anchors standing for more values than memory holds are cheap.
std::string bracketed(const YamlNode& node);

// As bracketed(), but text stands bare: how a name or description is shown.
std::string displayed(const YamlNode& node);

// Text as a Python literal would show it: in single quotes, or in double
// quotes when it holds a single quote and no double quote; backslashes and
// control characters and the line and paragraph separators escaped
// (text.h), so that the text stays on one line, in YAML too.
std::string quoted_text(std::string_view text);

// The kind's name as a user reads it: "an integer", "a mapping", ...
std::string_view describe(ValueKind kind);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_VALUE_H_
