#include "mapping/entry_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include "mapping/yaml/yaml_value.h"
#include "text/text.h"

namespace tessilo {
namespace {

// The record's fields in the order in which a sequence entry gives them.
constexpr std::array<std::string_view, 6> FIELD_NAMES = {"name",    "description", "status",
                                                         "channel", "data",        "keys"};

// The member that only the named-member form has.
constexpr std::string_view APP_MEMBER = "app";

// "name, description, status, channel, data, keys", for the reasons.
const std::string& field_list() {
  static const std::string list = [] {
    std::string out;
    for (std::string_view field : FIELD_NAMES)
      out += (out.empty() ? "" : ", ") + std::string(field);
    return out;
  }();
  return list;
}

// The same and "app": the members of the named-member form.
const std::string& member_list() {
  static const std::string list = field_list() + ", " + std::string(APP_MEMBER);
  return list;
}

// The six inputs of a record, in FIELD_NAMES' order, and `app`; nullptr for
// an absent member.
struct EntryFields {
  std::array<const YamlNode*, FIELD_NAMES.size()> inputs{};
  const YamlNode* app = nullptr;

  const YamlNode* name() const { return inputs[0]; }
  const YamlNode* description() const { return inputs[1]; }
  const YamlNode* status() const { return inputs[2]; }
  const YamlNode* channel() const { return inputs[3]; }
  const YamlNode* data() const { return inputs[4]; }
  const YamlNode* keys() const { return inputs[5]; }

  // The slot of the member named `field`; nullptr when no member has that
  // name.
  const YamlNode** by_name(std::string_view field) {
    if (field == APP_MEMBER) return &app;
    const auto* found = std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), field);
    return found == FIELD_NAMES.end() ? nullptr : &inputs[found - FIELD_NAMES.begin()];
  }
};

bool is_text(const YamlNode& node) { return kind_of(node) == ValueKind::kText; }

EntryFields fields_of_mapping(const YamlNode& entry) {
  EntryFields fields;
  for (const YamlMember& member : entry.members()) {
    const YamlNode** slot = is_text(*member.key) ? fields.by_name(member.key->text()) : nullptr;
    if (!slot) {
      throw InvalidEntry{fmt::format("unknown member {}; the members of an entry are {}",
                                     bracketed(*member.key), member_list())};
    }
    *slot = member.value;  // a repeated member counts with its last value
  }
  return fields;
}

EntryFields fields_of_sequence(const YamlNode& entry) {
  if (entry.size() != FIELD_NAMES.size()) {
    throw InvalidEntry{fmt::format("a sequence entry has {} in this order: {}; this one has {}",
                                   counted(FIELD_NAMES.size(), "value", "values"), field_list(),
                                   counted(entry.size(), "value", "values"))};
  }
  EntryFields fields;
  std::copy(entry.items().begin(), entry.items().end(), fields.inputs.begin());
  return fields;
}

bool has_keys_member(const YamlNode& entry) {
  return std::any_of(entry.members().begin(), entry.members().end(), [](const YamlMember& member) {
    return is_text(*member.key) && member.key->text() == "keys";
  });
}

EntryFields fields_of(const YamlNode& entry) {
  switch (kind_of(entry)) {
    case ValueKind::kMapping:
      if (!has_keys_member(entry)) {
        throw InvalidEntry{"a mapping entry needs a member named 'keys' (lower case)"};
      }
      return fields_of_mapping(entry);
    case ValueKind::kSequence:
      return fields_of_sequence(entry);
    case ValueKind::kText:
      throw InvalidEntry{"the entry is text, not a mapping or a sequence"};
    default:
      throw InvalidEntry{
          fmt::format("the entry is {}, not a mapping or a sequence", describe(kind_of(entry)))};
  }
}

std::int64_t integer_in_range(const YamlNode& node, std::string_view field) {
  auto value = integer_of(node);
  if (!value) {
    throw InvalidEntry{
        fmt::format("'{}' {} is outside the 64-bit integer range", field, node.text())};
  }
  return *value;
}

std::string shown(const YamlNode* node) { return node ? displayed(*node) : ""; }

std::optional<std::int64_t> channel_of(const YamlNode* node) {
  if (!node || kind_of(*node) != ValueKind::kInteger) return std::nullopt;
  return integer_in_range(*node, "channel");
}

std::vector<std::string> keys_of(const YamlNode& node) {
  // An integer stands for the key of that name ("keys: 5"), as written.
  auto names_in = [](const YamlNode& value) -> std::optional<std::vector<std::string>> {
    ValueKind kind = kind_of(value);
    if (kind == ValueKind::kText || kind == ValueKind::kInteger) return split_words(value.text());
    return std::nullopt;
  };
  if (auto names = names_in(node)) return *names;
  if (kind_of(node) == ValueKind::kSequence) {
    std::vector<std::string> keys;
    for (const YamlNode* item : node.items()) {
      auto names = names_in(*item);
      if (!names) {
        throw InvalidEntry{fmt::format("'keys' holds {} {}; key names are text",
                                       describe(kind_of(*item)), bracketed(*item))};
      }
      keys.insert(keys.end(), names->begin(), names->end());
    }
    return keys;
  }
  throw InvalidEntry{fmt::format(
      "'keys' is {}; write the key names as text, such as 'ctrl a', or as a list of names",
      describe(kind_of(node)))};
}

std::vector<std::string> apps_of(const YamlNode* absent_or_node) {
  if (!absent_or_node) return {};
  const YamlNode& node = *absent_or_node;
  if (is_text(node)) return {std::string(node.text())};
  if (kind_of(node) != ValueKind::kSequence) {
    throw InvalidEntry{fmt::format(
        "'app' is {}; write the application's name as text, such as 'reaper', or a list of names",
        describe(kind_of(node)))};
  }
  if (node.size() == 0) {
    throw InvalidEntry{
        "'app' is an empty list; name one application or more, or leave 'app' out for every "
        "application"};
  }
  std::vector<std::string> apps;
  for (const YamlNode* item : node.items()) {
    if (!is_text(*item)) {
      throw InvalidEntry{fmt::format("'app' holds {} {}; application names are text",
                                     describe(kind_of(*item)), bracketed(*item))};
    }
    apps.emplace_back(item->text());
  }
  return apps;
}

CommandData data_of(const YamlNode* absent_or_node) {
  if (!absent_or_node) return NoData{};
  const YamlNode& node = *absent_or_node;
  switch (kind_of(node)) {
    case ValueKind::kNull:
      return NoData{};
    case ValueKind::kInteger:
      return integer_in_range(node, "data");
    case ValueKind::kText: {
      DataList numbers;
      for_each_word(node.text(), [&](std::string_view piece) {
        bool out_of_range = false;
        auto number = parse_decimal(piece, &out_of_range);
        if (!number) {
          throw InvalidEntry{out_of_range ? fmt::format("'data' number {} is outside the 64-bit "
                                                        "integer range",
                                                        quoted_text(piece))
                                          : fmt::format("'data' piece {} is not a decimal integer",
                                                        quoted_text(piece))};
        }
        numbers.push_back(*number);
      });
      return numbers;
    }
    default:
      throw InvalidEntry{"Could not parse 'data' field."};
  }
}

std::variant<std::string, std::int64_t> status_of(const YamlNode* node) {
  if (!node) return DEFAULT_STATUS;
  if (kind_of(*node) == ValueKind::kInteger) return integer_in_range(*node, "status");
  if (is_text(*node)) return std::string(node->text());
  return displayed(*node);  // never a status word: reported as unrecognised
}

// The status value to file under, or nothing for an unrecognised status.
std::optional<std::int64_t> status_value(const YamlNode* node,
                                         const std::variant<std::string, std::int64_t>& status) {
  if (const auto* number = std::get_if<std::int64_t>(&status)) return *number;
  if (node && !is_text(*node)) return std::nullopt;
  const auto& text = std::get<std::string>(status);
  std::string word = ascii_lower(trim(text));
  for (const auto& [status_word, value] : STATUS_MAP) {
    if (word == status_word) return value;
  }
  bool out_of_range = false;
  if (auto number = parse_decimal(text, &out_of_range)) return *number;
  if (out_of_range) {
    throw InvalidEntry{fmt::format("'status' {} is outside the 64-bit range", quoted_text(text))};
  }
  return std::nullopt;
}

}  // namespace

// The command's fields: name and description as the log shows them (absent:
// empty); status as written (an integer, text, or another value shown as
// text; absent: DEFAULT_STATUS); channel only where an integer is written;
// data none, a number (an integer), or a list of numbers (text of decimal
// integers between white space); keys the words of text or of an integer, or
// those of each item of a list of them; app the one text, or the texts of a
// non-empty list, as written. Invalid: an entry that is neither mapping nor
// sequence, a mapping without 'keys' or with a member of another name, a
// sequence of another length, keys, data or app of another form, an integer
// outside 64 bits.
DecodedEntry decode_entry(const YamlNode& entry) {
  EntryFields fields = fields_of(entry);
  DecodedEntry decoded;
  KeyStroke& command = decoded.command;
  command.name = shown(fields.name());
  command.description = shown(fields.description());
  command.status = status_of(fields.status());
  command.channel = channel_of(fields.channel());
  command.keys = keys_of(*fields.keys());
  command.data = data_of(fields.data());
  command.app = apps_of(fields.app);
  decoded.status_value = status_value(fields.status(), command.status);
  decoded.channel_written = fields.channel();
  return decoded;
}

}  // namespace tessilo
