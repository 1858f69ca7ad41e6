#include "dispatcher/command_table.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "dispatcher/file_path.h"
#include "dispatcher/log.h"
#include "dispatcher/text.h"
#include "dispatcher/yaml_value.h"

namespace tessilo {
namespace {

constexpr std::array<std::string_view, 6> FIELD_NAMES = {"name",    "description", "status",
                                                         "channel", "data",        "keys"};
constexpr std::string_view kFieldList = "name, description, status, channel, data, keys";
constexpr std::int64_t kDefaultStatus = 0xB0;

// An entry that cannot become a command; carries the reason.
struct InvalidEntry {
  std::string reason;
};

// The six inputs of a record; an undefined node is an absent member.
struct EntryFields {
  YAML::Node name{YAML::NodeType::Undefined};
  YAML::Node description{YAML::NodeType::Undefined};
  YAML::Node status{YAML::NodeType::Undefined};
  YAML::Node channel{YAML::NodeType::Undefined};
  YAML::Node data{YAML::NodeType::Undefined};
  YAML::Node keys{YAML::NodeType::Undefined};

  YAML::Node* by_name(std::string_view field) {
    if (field == "name") return &name;
    if (field == "description") return &description;
    if (field == "status") return &status;
    if (field == "channel") return &channel;
    if (field == "data") return &data;
    if (field == "keys") return &keys;
    return nullptr;
  }
};

bool present(const YAML::Node& node) { return node.IsDefined(); }

bool is_text(const YAML::Node& node) { return kind_of(node) == ValueKind::kText; }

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
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    throw ConfigError(
        fmt::format("Could not read config file {}: {}", filename, std::strerror(errno)));
  }
  return std::move(content).str();
}

// Counts the documents that follow the first one, without building them.
// yaml-cpp 0.7 gets stuck on some stray text after a document, such as a comma
// at the start of the line after a block sequence: it reports empty documents
// without end, each starting where the one before started, and LoadAll never
// returns (and grows without bound). A document that starts where the last one
// did is reported as a parse error at that place.
class DocumentCounter : public YAML::EventHandler {
 public:
  // Counts on from the first document, which started at `first_start`.
  explicit DocumentCounter(const YAML::Mark& first_start) : last_start_(first_start) {}

  std::size_t count() const { return count_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (mark.pos == last_start_.pos) {
      throw YAML::ParserException(mark, "unexpected text; the YAML reader cannot go on from here");
    }
    last_start_ = mark;
    ++count_;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  std::size_t count_ = 1;
  YAML::Mark last_start_;
};

// Builds the nodes of one document from the parser's events, as YAML::Load
// does, so that the same parser can then go on to count what follows: the text
// is scanned once. (yaml-cpp's own builder is internal to the library.) Nodes
// carry their tags and styles but no marks, which the loader does not read.
class DocumentBuilder : public YAML::EventHandler {
 public:
  const YAML::Node& root() const { return root_; }
  const YAML::Mark& start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override { start_ = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    add(YAML::Node(YAML::NodeType::Null), anchor, NodeShape::kLeaf);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    add(anchors_.at(anchor), YAML::NullAnchor, NodeShape::kLeaf);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YAML::Node node(value);
    node.SetTag(tag);
    add(node, anchor, NodeShape::kLeaf);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    start_collection(YAML::NodeType::Sequence, tag, anchor, style);
  }
  void OnSequenceEnd() override { end_collection(); }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    start_collection(YAML::NodeType::Map, tag, anchor, style);
  }
  void OnMapEnd() override { end_collection(); }

 private:
  enum class NodeShape { kLeaf, kCollection };

  // A sequence or mapping whose end has not come yet.
  struct OpenCollection {
    YAML::Node node;
    bool is_key;     // a mapping key: attached once it is complete
    YAML::Node key;  // of a mapping, the key that waits for its value
    bool has_key;
  };

  void start_collection(YAML::NodeType::value type, const std::string& tag, YAML::anchor_t anchor,
                        YAML::EmitterStyle::value style) {
    YAML::Node node(type);
    node.SetTag(tag);
    node.SetStyle(style);
    add(node, anchor, NodeShape::kCollection);
  }

  void end_collection() {
    OpenCollection done = std::move(open_.back());
    open_.pop_back();
    if (done.is_key) take_key(done.node);
  }

  void take_key(const YAML::Node& key) {
    open_.back().key.reset(key);
    open_.back().has_key = true;
  }

  // Collections are attached when they start and filled afterwards; reset()
  // and the attaching calls share nodes, where assignment would copy them.
  void add(const YAML::Node& node, YAML::anchor_t anchor, NodeShape shape) {
    if (anchor != YAML::NullAnchor) anchors_[anchor].reset(node);
    bool is_key = false;
    if (open_.empty()) {
      root_.reset(node);
    } else if (OpenCollection& parent = open_.back(); !parent.node.IsMap()) {
      parent.node.push_back(node);
    } else if (parent.has_key) {
      parent.node.force_insert(parent.key, node);  // keeps repeated keys, as Load does
      parent.has_key = false;
    } else if (shape == NodeShape::kCollection) {
      is_key = true;
    } else {
      take_key(node);
    }
    if (shape == NodeShape::kCollection) open_.push_back({node, is_key, YAML::Node(), false});
  }

  YAML::Mark start_;
  YAML::Node root_;
  std::vector<OpenCollection> open_;
  std::map<YAML::anchor_t, YAML::Node> anchors_;
};

YAML::Node parse_document(const std::string& filename, const std::string& text) {
  try {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    DocumentBuilder first;
    if (!parser.HandleNextDocument(first)) return YAML::Node();  // no document at all
    DocumentCounter documents(first.start());
    while (parser.HandleNextDocument(documents)) {
    }
    if (documents.count() > 1) {
      throw ConfigError(fmt::format(
          "Could not parse config file {}: it holds {} YAML documents; a mapping file holds one",
          filename, documents.count()));
    }
    return first.root();
  } catch (const YAML::Exception& e) {
    throw ConfigError(fmt::format("Could not parse config file {}: error at line {}, column {}: {}",
                                  filename, e.mark.line + 1, e.mark.column + 1, e.msg));
  }
}

std::string plural_values(size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "value" : "values");
}

EntryFields fields_of_mapping(const YAML::Node& entry) {
  EntryFields fields;
  for (const auto& member : entry) {
    YAML::Node* slot = is_text(member.first) ? fields.by_name(member.first.Scalar()) : nullptr;
    if (!slot) {
      throw InvalidEntry{fmt::format("unknown member {}; the members of an entry are {}",
                                     bracketed(member.first), kFieldList)};
    }
    // reset() rebinds the slot; assigning a node would copy the whole
    // document's node set into the slot's and, for a repeated member, overwrite
    // the earlier value in the document.
    slot->reset(member.second);  // a repeated member counts with its last value
  }
  return fields;
}

EntryFields fields_of_sequence(const YAML::Node& entry) {
  if (entry.size() != FIELD_NAMES.size()) {
    throw InvalidEntry{fmt::format("a sequence entry has {} in this order: {}; this one has {}",
                                   plural_values(FIELD_NAMES.size()), kFieldList,
                                   plural_values(entry.size()))};
  }
  EntryFields fields;
  for (size_t i = 0; i < FIELD_NAMES.size(); ++i) fields.by_name(FIELD_NAMES[i])->reset(entry[i]);
  return fields;
}

bool has_keys_member(const YAML::Node& entry) {
  return std::any_of(entry.begin(), entry.end(), [](const auto& member) {
    return is_text(member.first) && member.first.Scalar() == "keys";
  });
}

EntryFields fields_of(const YAML::Node& entry) {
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

std::int64_t integer_in_range(const YAML::Node& node, std::string_view field) {
  auto value = integer_of(node);
  if (!value) {
    throw InvalidEntry{
        fmt::format("'{}' {} is outside the 64-bit integer range", field, node.Scalar())};
  }
  return *value;
}

std::string shown(const YAML::Node& node) { return present(node) ? displayed(node) : ""; }

std::optional<std::int64_t> channel_of(const YAML::Node& node) {
  if (kind_of(node) != ValueKind::kInteger) return std::nullopt;
  return integer_in_range(node, "channel");
}

std::vector<std::string> keys_of(const YAML::Node& node) {
  // An integer stands for the key of that name ("keys: 5"), as written.
  auto names_in = [](const YAML::Node& value) -> std::optional<std::vector<std::string>> {
    ValueKind kind = kind_of(value);
    if (kind == ValueKind::kText || kind == ValueKind::kInteger) return split_words(value.Scalar());
    return std::nullopt;
  };
  if (auto names = names_in(node)) return *names;
  if (kind_of(node) == ValueKind::kSequence) {
    std::vector<std::string> keys;
    for (const auto& item : node) {
      auto names = names_in(item);
      if (!names) {
        throw InvalidEntry{fmt::format("'keys' holds {} {}; key names are text",
                                       describe(kind_of(item)), bracketed(item))};
      }
      keys.insert(keys.end(), names->begin(), names->end());
    }
    return keys;
  }
  throw InvalidEntry{fmt::format(
      "'keys' is {}; write the key names as text, such as 'ctrl a', or as a list of names",
      describe(kind_of(node)))};
}

CommandData data_of(const YAML::Node& node) {
  switch (kind_of(node)) {
    case ValueKind::kNull:
      return NoData{};
    case ValueKind::kInteger:
      return integer_in_range(node, "data");
    case ValueKind::kText: {
      DataList numbers;
      for (const auto& piece : split_words(node.Scalar())) {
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
      }
      return numbers;
    }
    default:
      throw InvalidEntry{"Could not parse 'data' field."};
  }
}

std::variant<std::string, std::int64_t> status_of(const YAML::Node& node) {
  if (!present(node)) return kDefaultStatus;
  if (kind_of(node) == ValueKind::kInteger) return integer_in_range(node, "status");
  if (is_text(node)) return node.Scalar();
  return displayed(node);  // never a status word: reported as unrecognised
}

// The status value to file under, or nothing for an unrecognised status.
std::optional<std::int64_t> status_value(const YAML::Node& node,
                                         const std::variant<std::string, std::int64_t>& status) {
  if (const auto* number = std::get_if<std::int64_t>(&status)) return *number;
  if (present(node) && !is_text(node)) return std::nullopt;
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

void load_entry(const YAML::Node& entry, CommandTable& table) {
  EntryFields fields = fields_of(entry);
  KeyStroke record;
  record.name = shown(fields.name);
  record.description = shown(fields.description);
  record.status = status_of(fields.status);
  record.channel = channel_of(fields.channel);
  record.keys = keys_of(fields.keys);
  record.data = data_of(fields.data);
  std::optional<std::int64_t> value = status_value(fields.status, record.status);
  if (!value) {
    const auto& status = std::get<std::string>(record.status);
    logger().error("Unknown status '{}'. Ignoring command", status);
  }
  // Checked first: the key list is built before debug() could look at the level.
  if (logger().enabled(LogLevel::kDebug)) {
    logger().debug("Config: {}\n{}\n{}\n", record.name, record.description, key_list(record.keys));
  }
  if (value) table[*value].push_back(std::move(record));
}

}  // namespace

void load_commands(const std::string& filename, CommandTable& table) {
  YAML::Node document = parse_document(filename, read_file(filename));
  switch (kind_of(document)) {
    case ValueKind::kNull:
      return;  // an empty file: no commands
    case ValueKind::kSequence:
      break;
    default:
      throw ConfigError(fmt::format(
          "Invalid configuration in {}: the top level must be a sequence of entries, not {}",
          filename, describe(kind_of(document))));
  }
  for (const auto& entry : document) {
    try {
      load_entry(entry, table);
    } catch (const InvalidEntry& invalid) {
      logger().debug("{}", bracketed(entry));
      throw ConfigError("Invalid command specification: " + invalid.reason);
    }
  }
}

}  // namespace tessilo
