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

// Parses a decimal integer between optional white space (a sign, leading
// zeros allowed). Returns nothing for anything else and for a number beyond 64
// bits (`out_of_range` tells which).
std::optional<std::int64_t> parse_decimal(std::string_view text, bool* out_of_range = nullptr);

// Returns `node` in bracketed notation ('text', None, True, 60, [ ], { } in
// file order); a collection inside itself is [...] or {...}, and past 10,000
// characters the text ends in "...", so that huge anchors stay cheap.
std::string bracketed(const YamlNode& node);

// Returns bracketed() with bare text: how a name or description is shown.
std::string displayed(const YamlNode& node);

// Returns `text` quoted as a Python literal shows it (double quotes when it
// holds a single quote and no double quote), escaped so that it stays on one
// line (text.h), in YAML too.
std::string quoted_text(std::string_view text);

// Returns the kind's name as a user reads it: "an integer", "a mapping", ...
std::string_view describe(ValueKind kind);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_VALUE_H_
