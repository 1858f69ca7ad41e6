#include "mapping/command_table.h"

#include <fmt/format.h>

#include "console/console.h"
#include "console/log.h"
#include "mapping/config_error.h"
#include "mapping/entry_fields.h"
#include "mapping/mapping_document.h"
#include "mapping/mapping_file.h"
#include "mapping/yaml/yaml_value.h"
#include "text/regular_file.h"

namespace tessilo {
namespace {

// ['ctrl', 'a'], as the log shows a list of names.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + quoted_text(texts[i]);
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

// Builds the commands of the entries as the reader hands them over, while
// the rest of the file is still being parsed. What loading says about them
// (their DEBUG lines, an unknown status, an invalid entry) is said only once
// the whole file has been read, as if it had been read whole first: a syntax
// error near the end still comes before any word about the entries.
class EntryLoader {
 public:
  // `expected` is about how many entries the file holds.
  EntryLoader(CommandTable& table, std::vector<EntryReport>* reports,
              std::vector<RejectedEntry>* rejected, std::size_t expected)
      : table_(table), reports_(reports), rejected_(rejected), expected_(expected) {}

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
  struct Built {
    std::optional<std::int64_t> value;  // nothing: ignored, an unknown status
    std::size_t index;                  // in the value's list
  };
  struct Invalid {
    std::string reason;
    std::string shown;  // the entry as read, in bracketed notation
  };

  void build(const YamlNode& entry, std::size_t position) {
    DecodedEntry decoded = decode_entry(entry);
    const std::optional<std::int64_t> value = decoded.status_value;
    if (reports_) report(entry, position, decoded);
    if (value) {
      std::vector<KeyStroke>& list = table_[*value];
      if (list.capacity() == 0) list.reserve(expected_);
      built_.push_back({value, list.size()});
      list.push_back(std::move(decoded.command));
    } else {
      built_.push_back({value, 0});
      ignored_.push_back(std::move(decoded.command));
    }
  }

  void report(const YamlNode& entry, std::size_t position, const DecodedEntry& decoded) {
    EntryReport& report = reports_->emplace_back();
    report.position = position;
    report.line = entry.line();
    report.status_value = decoded.status_value;
    const YamlNode* channel = decoded.channel_written;
    if (channel && !decoded.command.channel && kind_of(*channel) != ValueKind::kNull) {
      report.channel_written = bracketed(*channel);
    }
    if (decoded.status_value) {
      report.index = table_[*decoded.status_value].size();
    } else {
      report.ignored = decoded.command;
    }
  }

  CommandTable& table_;
  std::vector<EntryReport>* reports_;
  std::vector<RejectedEntry>* rejected_;
  std::vector<Built> built_;
  std::vector<KeyStroke> ignored_;
  std::optional<Invalid> invalid_;
  std::size_t expected_;
};

// From this size on the memory of a load is given back to the system.
constexpr std::size_t LARGE_MAPPING_FILE = std::size_t{1} << 20;

}  // namespace

void load_commands(const std::string& filename, CommandTable& table,
                   std::vector<EntryReport>* reports, std::vector<RejectedEntry>* rejected) {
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
  EntryLoader entries(table, reports, rejected, expected_entries(text));
  for_each_entry(filename, text, [&](const YamlNode& entry, std::size_t position) {
    // A long file keeps the end signals waiting no longer than a few entries.
    constexpr std::size_t kEntriesBetweenLooks = 256;
    if (position % kEntriesBetweenLooks == 0 && console::interrupted()) throw LoadInterrupted();
    entries.take(entry, position);
  });
  entries.finish();
}

const KeyStroke& command_of(const EntryReport& report, const CommandTable& table) {
  return report.ignored ? *report.ignored : table.at(*report.status_value)[report.index];
}

}  // namespace tessilo
