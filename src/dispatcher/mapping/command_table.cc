#include "mapping/command_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "console/console.h"
#include "console/log.h"
#include "mapping/config_error.h"
#include "mapping/entry_fields.h"
#include "mapping/mapping_document.h"
#include "mapping/mapping_file.h"
#include "mapping/yaml/yaml_value.h"
#include "text/regular_file.h"
#include "text/text.h"

namespace tessilo {
namespace {

// ['ctrl', 'a'], as the log shows a list of names.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + quoted_text(texts[i]);
  return out + "]";
}

// About how many entries `text` holds: the lines that begin with a dash, as
// the items of a block sequence at the top do.
std::size_t expected_entries(std::string_view text) {
  std::size_t count = text.starts_with('-') ? 1 : 0;
  for (std::size_t at = text.find("\n-"); at != std::string_view::npos;
       at = text.find("\n-", at + 2)) {
    ++count;
  }
  return count;
}

// The name that an entry that cannot become a command gives itself: its
// member `name` (the last one), or a sequence's first value; empty for none.
std::string name_of(const YamlNode& entry) {
  const YamlNode* name = nullptr;
  for (const YamlMember& member : entry.members()) {
    if (member.key->is_scalar() && member.key->text() == "name") name = member.value;
  }
  if (entry.is_sequence() && !entry.items().empty()) name = entry.items().front();
  return name ? displayed(*name) : std::string();
}

// Builds the entries as the reader hands them over, while the rest of the
// file is still being parsed. What loading says about them (their DEBUG
// lines, an unknown status, an invalid entry) is said only once the whole
// file has been read, as if it had been read whole first: a syntax error
// near the end still comes before any word about the entries.
class EntryLoader {
 public:
  EntryLoader(EntryIndex& index, std::vector<RejectedEntry>* rejected)
      : index_(index), rejected_(rejected) {}

  void take(const YamlNode& entry, std::size_t position) {
    if (invalid_) return;  // loading stops at the first invalid entry
    try {
      build(entry, position);
    } catch (const InvalidEntry& invalid) {
      if (rejected_) {
        rejected_->push_back({position, entry.line(), name_of(entry), invalid.reason});
      } else {
        invalid_ = {invalid.reason, bracketed(entry)};
      }
    }
  }

  // Says what became of the entries, in file order, and fails at an invalid
  // one.
  void finish() {
    // Checked once: the key lists are built before debug() could look at the level.
    const bool debug = logger().enabled(LogLevel::kDebug);
    for (const Entry& entry : index_.entries()) {
      const KeyStroke& command = entry.command;
      if (!entry.status_value) {
        logger().error("Unknown status '{}'. Ignoring command",
                       std::get<std::string>(command.status));
      }
      if (debug) {
        logger().debug("Config: {}\n{}\n{}\n{}", command.name, command.description,
                       quoted_list(command.keys),
                       command.app.empty() ? "" : "app: " + quoted_list(command.app) + "\n");
      }
    }
    if (invalid_) {
      logger().debug("{}", invalid_->shown);
      throw ConfigError("Invalid command specification: " + invalid_->reason);
    }
  }

 private:
  struct Invalid {
    std::string reason;
    std::string shown;  // the entry as read, in bracketed notation
  };

  void build(const YamlNode& node, std::size_t position) {
    DecodedEntry decoded = decode_entry(node);
    Entry entry;
    entry.position = position;
    entry.line = node.line();
    entry.status_value = decoded.status_value;
    const YamlNode* channel = decoded.channel_written;
    if (channel && !decoded.command.channel && kind_of(*channel) != ValueKind::kNull) {
      entry.channel_written = bracketed(*channel);
    }
    entry.command = std::move(decoded.command);
    index_.add(std::move(entry));
  }

  EntryIndex& index_;
  std::vector<RejectedEntry>* rejected_;
  std::optional<Invalid> invalid_;
};

// A number as a match key field: itself when a MIDI byte can equal it.
std::int16_t byte_or_unmatchable(std::int64_t number) {
  return number >= 0 && number <= 0xFF ? static_cast<std::int16_t>(number) : MatchKey::kUnmatchable;
}

// From this size on the memory of a load is given back to the system.
constexpr std::size_t LARGE_MAPPING_FILE = std::size_t{1} << 20;

}  // namespace

void load_commands(const std::string& filename, EntryIndex& index,
                   std::vector<RejectedEntry>* rejected) {
  // The text and the nodes of a large file go back to the system once the
  // commands are built, whether they could be or not.
  struct MemoryRelease {
    bool large = false;
    ~MemoryRelease() {
      if (large) release_free_memory();
    }
  } release;
  const std::string text = read_mapping_file(filename);
  release.large = text.size() > LARGE_MAPPING_FILE;
  index.reserve(expected_entries(text));
  EntryLoader entries(index, rejected);
  for_each_entry(filename, text, [&](const YamlNode& entry, std::size_t position) {
    // A long file keeps the end signals waiting no longer than a few entries.
    constexpr std::size_t kEntriesBetweenLooks = 256;
    if (position % kEntriesBetweenLooks == 0 && console::interrupted()) throw LoadInterrupted();
    entries.take(entry, position);
  });
  entries.finish();
}

MatchKey MatchKey::of(const KeyStroke& entry) {
  MatchKey key{kUnmatchable, kNever, kUnmatchable, kUnmatchable};
  if (entry.channel) key.channel = byte_or_unmatchable(*entry.channel);
  if (std::holds_alternative<NoData>(entry.data)) {
    key.kind = kNoData;
  } else if (const auto* number = std::get_if<std::int64_t>(&entry.data)) {
    key.kind = kNumber;
    key.first = byte_or_unmatchable(*number);
  } else if (const auto& list = std::get<DataList>(entry.data); list.size() >= 2) {
    key.kind = kPair;
    key.first = byte_or_unmatchable(list[0]);
    key.second = byte_or_unmatchable(list[1]);
  }
  return key;
}

AppSet app_names(const KeyStroke& entry) {
  AppSet names;
  names.reserve(entry.app.size());
  for (const std::string& name : entry.app) names.push_back(ascii_lower(name));
  return names;
}

void EntryIndex::reserve(std::size_t count) {
  entries_.reserve(count);
  expected_ = count;
}

void EntryIndex::add(Entry entry) {
  const auto record = static_cast<std::uint32_t>(entries_.size());
  Entry& added = entries_.emplace_back(std::move(entry));
  if (!added.status_value) return;
  added.match = MatchKey::of(added.command);
  if (!added.command.app.empty()) {
    AppSet names = app_names(added.command);
    auto known = std::find(app_sets_.begin(), app_sets_.end(), names);
    if (known == app_sets_.end()) known = app_sets_.insert(known, std::move(names));
    added.app_set = static_cast<std::uint32_t>(known - app_sets_.begin());
    ++filed_with_app_;
  }
  Filed& filed = filed_[*added.status_value];
  // A list that is reserved for the whole file from the start never moves
  // its keys (one that grows by doubling moves them several times over);
  // room that stays unused costs address space, not memory.
  if (filed.matches.capacity() == 0) {
    filed.matches.reserve(expected_);
    filed.records.reserve(expected_);
  }
  filed.matches.push_back(added.match);
  filed.records.push_back(record);
  ++filed_count_;
}

const Entry& EntryIndex::entry_of(const KeyStroke& command) const {
  // The records lie in address order, each holding its command.
  const std::less<const KeyStroke*> before;
  auto found = std::lower_bound(
      entries_.begin(), entries_.end(), &command,
      [&](const Entry& entry, const KeyStroke* wanted) { return before(&entry.command, wanted); });
  return *found;
}

}  // namespace tessilo
