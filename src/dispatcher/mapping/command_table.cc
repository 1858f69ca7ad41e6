#include "command_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "file_path.h"
#include "log.h"
#include "text.h"
#include "text_encoding.h"
#include "utf8.h"
#include "yaml_document.h"
#include "yaml_value.h"

namespace tessilo {
namespace {

// The record's fields in the order in which a sequence entry gives them.
constexpr std::array<std::string_view, 6> FIELD_NAMES = {"name",    "description", "status",
                                                         "channel", "data",        "keys"};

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

// An entry that cannot become a command; carries the reason.
struct InvalidEntry {
  std::string reason;
};

// The six inputs of a record, in FIELD_NAMES' order; nullptr for an absent
// member.
struct EntryFields {
  std::array<const YamlNode*, FIELD_NAMES.size()> inputs{};

  const YamlNode* name() const { return inputs[0]; }
  const YamlNode* description() const { return inputs[1]; }
  const YamlNode* status() const { return inputs[2]; }
  const YamlNode* channel() const { return inputs[3]; }
  const YamlNode* data() const { return inputs[4]; }
  const YamlNode* keys() const { return inputs[5]; }

  // The slot of the field named `field`; nullptr when no field has that name.
  const YamlNode** by_name(std::string_view field) {
    const auto* found = std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), field);
    return found == FIELD_NAMES.end() ? nullptr : &inputs[found - FIELD_NAMES.begin()];
  }
};

bool is_text(const YamlNode& node) { return kind_of(node) == ValueKind::kText; }

std::string read_file(const std::string& filename) {
  std::filesystem::path path = path_from_utf8(filename);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw ConfigError("Config file not found: " + filename);
  }
  if (std::filesystem::is_directory(path, error)) {
    throw ConfigError(fmt::format("Could not read config file {}: it is a directory", filename));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ConfigError(
        fmt::format("Could not read config file {}: {}", filename, std::strerror(errno)));
  }
  std::string content;
  if (auto size = std::filesystem::file_size(path, error); !error) content.reserve(size);
  std::array<char, 1 << 16> buffer;
  while (in.read(buffer.data(), buffer.size()), in.gcount() > 0) {
    content.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw ConfigError(
        fmt::format("Could not read config file {}: {}", filename, std::strerror(errno)));
  }
  return content;
}

std::string parse_error(const std::string& filename, std::uint32_t line, std::uint32_t column,
                        std::string_view problem) {
  return fmt::format("Could not parse config file {}: error at line {}, column {}: {}", filename,
                     line, column, problem);
}

// The file's text as UTF-8. A file that is not UTF-8 was saved in the
// platform's default encoding, unless it says otherwise with a byte-order
// mark; UTF-16 after its mark is left to the YAML reader.
std::string utf8_text(const std::string& filename, std::string bytes) {
  if (starts_with_utf16_mark(bytes)) return bytes;
  std::optional<std::size_t> invalid = first_invalid_utf8(bytes);
  if (!invalid) return bytes;
  if (!bytes.starts_with("\xEF\xBB\xBF")) {
    if (auto decoded = default_encoding_to_utf8(bytes)) return std::move(*decoded);
  }
  TextPosition at = text_position(bytes, *invalid);
  throw ConfigError(
      parse_error(filename, at.line, at.column,
                  fmt::format("the byte 0x{:02X} is not UTF-8; save the mapping file as UTF-8",
                              static_cast<unsigned char>(bytes[*invalid]))));
}

YamlDocument parse_document(const std::string& filename, const std::string& text,
                            const YamlItemVisitor& visit_entry) {
  try {
    YamlDocument document = read_yaml_items(text, visit_entry);
    if (document.document_count() > 1) {
      throw ConfigError(fmt::format(
          "Could not parse config file {}: it holds {} YAML documents; a mapping file holds one",
          filename, document.document_count()));
    }
    return document;
  } catch (const YamlError& e) {
    throw ConfigError(parse_error(filename, e.line(), e.column(), e.problem()));
  }
}

EntryFields fields_of_mapping(const YamlNode& entry) {
  EntryFields fields;
  for (const YamlMember& member : entry.members()) {
    const YamlNode** slot = is_text(*member.key) ? fields.by_name(member.key->text()) : nullptr;
    if (!slot) {
      throw InvalidEntry{fmt::format("unknown member {}; the members of an entry are {}",
                                     bracketed(*member.key), field_list())};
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

std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + quoted_text(keys[i]);
  return out + "]";
}

// About how many entries `text` holds: the lines that begin with a dash, as
// the items of a block sequence at the top do. A list that is reserved for
// that many from the start never moves its records (a list that grows by
// doubling moves every record of a long file several times over); room that
// stays unused costs address space, not memory.
std::size_t expected_entries(std::string_view text) {
  std::size_t count = text.starts_with('-') ? 1 : 0;
  for (std::size_t at = text.find("\n-"); at != std::string_view::npos;
       at = text.find("\n-", at + 2)) {
    ++count;
  }
  return count;
}

// Builds the commands of the entries as the reader hands them over, while
// the rest of the file is still being parsed. What loading says about them
// (their DEBUG lines, an unknown status, an invalid entry) is said only once
// the whole file has been read, as if it had been read whole first: a syntax
// error near the end still comes before any word about the entries.
class EntryLoader {
 public:
  // `expected` is about how many entries the file holds.
  EntryLoader(CommandTable& table, std::vector<EntryReport>* reports, std::size_t expected)
      : table_(table), reports_(reports), expected_(expected) {}

  void take(const YamlNode& entry, std::size_t position) {
    if (invalid_) return;  // loading stops at the first invalid entry
    try {
      build(entry, position);
    } catch (const InvalidEntry& invalid) {
      invalid_ = {invalid.reason, bracketed(entry)};
    }
  }

  // Says what became of the entries, in file order, and fails at an invalid
  // one.
  void finish() {
    std::size_t ignored = 0;
    for (const Built& built : built_) {
      const KeyStroke& command =
          built.value ? table_.at(*built.value)[built.index] : ignored_[ignored++];
      if (!built.value) {
        logger().error("Unknown status '{}'. Ignoring command",
                       std::get<std::string>(command.status));
      }
      // Checked first: the key list is built before debug() could look at the level.
      if (logger().enabled(LogLevel::kDebug)) {
        logger().debug("Config: {}\n{}\n{}\n", command.name, command.description,
                       key_list(command.keys));
      }
    }
    if (invalid_) {
      logger().debug("{}", invalid_->shown);
      throw ConfigError("Invalid command specification: " + invalid_->reason);
    }
  }

 private:
  struct Built {
    std::optional<std::int64_t> value;  // nothing: ignored, an unknown status
    std::size_t index;                  // in the value's list
  };
  struct Invalid {
    std::string reason;
    std::string shown;  // the entry as read, in bracketed notation
  };

  void build(const YamlNode& entry, std::size_t position) {
    EntryFields fields = fields_of(entry);
    KeyStroke record;
    record.name = shown(fields.name());
    record.description = shown(fields.description());
    record.status = status_of(fields.status());
    record.channel = channel_of(fields.channel());
    record.keys = keys_of(*fields.keys());
    record.data = data_of(fields.data());
    const std::optional<std::int64_t> value = status_value(fields.status(), record.status);
    if (reports_) report(entry, position, fields, record, value);
    if (value) {
      std::vector<KeyStroke>& list = table_[*value];
      if (list.capacity() == 0) list.reserve(expected_);
      built_.push_back({value, list.size()});
      list.push_back(std::move(record));
    } else {
      built_.push_back({value, 0});
      ignored_.push_back(std::move(record));
    }
  }

  void report(const YamlNode& entry, std::size_t position, const EntryFields& fields,
              const KeyStroke& record, std::optional<std::int64_t> value) {
    EntryReport& report = reports_->emplace_back();
    report.position = position;
    report.line = entry.line();
    report.status_value = value;
    if (fields.channel() && !record.channel && kind_of(*fields.channel()) != ValueKind::kNull) {
      report.channel_written = bracketed(*fields.channel());
    }
    if (value) {
      report.index = table_[*value].size();
    } else {
      report.ignored = record;
    }
  }

  CommandTable& table_;
  std::vector<EntryReport>* reports_;
  std::vector<Built> built_;
  std::vector<KeyStroke> ignored_;
  std::optional<Invalid> invalid_;
  std::size_t expected_;
};

}  // namespace

void load_commands(const std::string& filename, CommandTable& table,
                   std::vector<EntryReport>* reports) {
  const std::string text = utf8_text(filename, read_file(filename));
  EntryLoader entries(table, reports, expected_entries(text));
  const YamlDocument document = parse_document(
      filename, text,
      [&](const YamlNode& entry, std::size_t position) { entries.take(entry, position); });
  if (!document.root()) return;  // no document: no commands
  const YamlNode& top = *document.root();
  switch (kind_of(top)) {
    case ValueKind::kNull:
      return;  // an empty document: no commands
    case ValueKind::kSequence:
      break;
    default:
      throw ConfigError(fmt::format(
          "Invalid configuration in {}: the top level must be a sequence of entries, not {}",
          filename, describe(kind_of(top))));
  }
  // A sequence with an anchor of its own was read whole: its entries are here.
  for (std::size_t i = 0; i < top.items().size(); ++i) entries.take(*top.items()[i], i + 1);
  entries.finish();
}

const KeyStroke& command_of(const EntryReport& report, const CommandTable& table) {
  return report.ignored ? *report.ignored : table.at(*report.status_value)[report.index];
}

}  // namespace tessilo
