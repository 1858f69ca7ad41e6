// The entries of the mapping file (KeyStroke as written, Entry as loaded), the
// index they are filed in, and load_commands(), which reads the file into it.
#ifndef TESSILO_DISPATCHER_MAPPING_COMMAND_TABLE_H_
#define TESSILO_DISPATCHER_MAPPING_COMMAND_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "mapping/config_error.h"

namespace tessilo {

// MIDI 1.0 status values of the channel messages (the channel bits zero).
inline constexpr int NOTE_OFF = 0x80;
inline constexpr int NOTE_ON = 0x90;
inline constexpr int POLY_PRESSURE = 0xA0;
inline constexpr int CONTROL_CHANGE = 0xB0;
inline constexpr int PROGRAM_CHANGE = 0xC0;
inline constexpr int CHANNEL_PRESSURE = 0xD0;
inline constexpr int PITCH_BEND = 0xE0;

// The status words of the mapping file and the MIDI 1.0 status each names.
inline constexpr std::array<std::pair<std::string_view, int>, 7> STATUS_MAP = {{
    {"noteon", NOTE_ON},
    {"noteoff", NOTE_OFF},
    {"programchange", PROGRAM_CHANGE},
    {"controllerchange", CONTROL_CHANGE},
    {"pitchbend", PITCH_BEND},
    {"polypressure", POLY_PRESSURE},
    {"channelpressure", CHANNEL_PRESSURE},
}};

// The status of an entry that gives none: control change.
inline constexpr std::int64_t DEFAULT_STATUS = CONTROL_CHANGE;

// A command's data: none, a single number (written as a number), or a list of
// numbers (written as text, even when it holds only one).
using NoData = std::monostate;
using DataList = std::vector<std::int64_t>;
using CommandData = std::variant<NoData, std::int64_t, DataList>;

// One entry of the mapping file.
struct KeyStroke {
  std::string name;
  std::string description;
  std::variant<std::string, std::int64_t> status = DEFAULT_STATUS;  // as written
  std::optional<std::int64_t> channel;                              // only a number is a channel
  CommandData data;
  std::vector<std::string> keys;
  // The applications it is for, by name (named-member form only); empty: it
  // is for whatever has the keyboard focus.
  std::vector<std::string> app;
};

// What the lookup compares of an entry, in eight bytes, so that walking a long
// list reads adjacent memory. Numbers that no byte can equal are stored as
// kUnmatchable. The rule that compares it is matches() (handling/match_rule.h).
struct MatchKey {
  static constexpr std::int16_t kUnmatchable = -1;
  // The entry's data: none, a single number, a list of two or more numbers
  // (the first two count), or a list that matches nothing (fewer than two).
  enum Kind : std::uint8_t { kNoData, kNumber, kPair, kNever };

  std::int16_t channel;  // kUnmatchable for an entry without one
  Kind kind;
  std::int16_t first;   // the number, or the pair's first number
  std::int16_t second;  // the pair's second number

  static MatchKey of(const KeyStroke& entry);
};

// The applications of an entry (its `app`) in the form the match rule
// compares: the names with their ASCII letters in lower case. Empty: every
// application.
using AppSet = std::vector<std::string>;
AppSet app_names(const KeyStroke& entry);

// One entry of the mapping file as loaded.
struct Entry {
  std::size_t position = 0;  // 1 for the first entry
  std::uint32_t line = 0;    // where the entry starts in the file
  // The value it is filed under; nothing for an unrecognised status, whose
  // entry is kept but never looked up.
  std::optional<std::int64_t> status_value;
  KeyStroke command;  // as written
  // A channel written as something other than an integer (quoted text, a
  // boolean, ...), as the log shows it; the command then has no channel.
  std::optional<std::string> channel_written;
  MatchKey match;
  std::uint32_t app_set = 0;  // its applications: EntryIndex::app_sets()[app_set]
};

// The entries of a mapping file: every record in file order, those of a
// recognised status filed under their status value in file order, and the
// distinct application sets of the filed ones.
class EntryIndex {
 public:
  // The filed entries of one status: their match keys side by side, for the
  // lookup's walk, and the number of each one's record.
  struct Filed {
    std::vector<MatchKey> matches;
    std::vector<std::uint32_t> records;
  };

  EntryIndex() = default;
  EntryIndex(EntryIndex&&) = default;
  EntryIndex& operator=(EntryIndex&&) = default;

  // Every record, in file order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The entries filed under `status`; nullptr when none is.
  const Filed* filed(std::int64_t status) const {
    auto found = filed_.find(status);
    return found == filed_.end() ? nullptr : &found->second;
  }
  // The command filed `n`-th (from 0) under `status`; throws std::out_of_range
  // when there is none.
  const KeyStroke& command(std::int64_t status, std::size_t n) const {
    return entries_[filed_.at(status).records.at(n)].command;
  }
  // The record that holds `command`, one of this index's.
  const Entry& entry_of(const KeyStroke& command) const;
  // The application sets: 0 is every application (an entry without `app`).
  const std::vector<AppSet>& app_sets() const { return app_sets_; }
  // How many entries are filed, and how many of those have `app`.
  std::size_t filed_count() const { return filed_count_; }
  std::size_t filed_with_app() const { return filed_with_app_; }

  // Makes room for about `count` records, and as many under each status.
  void reserve(std::size_t count);
  // Adds `entry` at the end, filed under its status value if it has one.
  void add(Entry entry);

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::int64_t, Filed> filed_;
  std::vector<AppSet> app_sets_{AppSet{}};
  std::size_t filed_count_ = 0;
  std::size_t filed_with_app_ = 0;
  std::size_t expected_ = 0;
};

// The entries of `index` that are filed and have `app`.
inline std::size_t commands_with_app(const EntryIndex& index) { return index.filed_with_app(); }

// An entry that cannot become a command, as the check of the mapping file
// reports it.
struct RejectedEntry {
  std::size_t position = 0;  // 1 for the first entry
  std::uint32_t line = 0;
  std::string name;  // as the log shows a name; empty when it has none
  std::string reason;
};

// Reads the mapping file at `filename` (UTF-8 path) into `index`, logging each
// built command at DEBUG level and each unrecognised status at ERROR level.
// Throws ConfigError at the first problem, and LoadInterrupted once an end
// signal has come (looked for every few entries); `index` is then incomplete.
// With `rejected`, each invalid entry is appended there instead and loading
// goes on; a file that cannot be read or parsed still throws.
void load_commands(const std::string& filename, EntryIndex& index,
                   std::vector<RejectedEntry>* rejected = nullptr);

}  // namespace tessilo
#endif  // TESSILO_DISPATCHER_MAPPING_COMMAND_TABLE_H_
