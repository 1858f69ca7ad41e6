// The commands of the mapping file (KeyStroke), the table they are filed in,
// and load_commands(), which reads the file into it.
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

// Status value to the commands filed under it, in mapping-file order.
using CommandTable = std::unordered_map<std::int64_t, std::vector<KeyStroke>>;

// Where an entry stands in the mapping file and what became of it, for those
// who report on the file (the check of the mapping file, learning).
struct EntryReport {
  std::size_t position = 0;  // 1 for the first entry
  std::uint32_t line = 0;    // where the entry starts in the file
  // Where the command was filed: its status value and its place in that
  // value's list. Nothing for an unrecognised status.
  std::optional<std::int64_t> status_value;
  std::size_t index = 0;
  // The command of an unrecognised status, which is not filed.
  std::optional<KeyStroke> ignored;
  // A channel written as something other than an integer (quoted text, a
  // boolean, ...), as the log shows it; the command then has no channel.
  std::optional<std::string> channel_written;
};

// An entry that cannot become a command, as the check of the mapping file
// reports it.
struct RejectedEntry {
  std::size_t position = 0;  // 1 for the first entry
  std::uint32_t line = 0;
  std::string name;  // as the log shows a name; empty when it has none
  std::string reason;
};

// Reads the mapping file at `filename` (UTF-8 path) into `table`, logging each
// built command at DEBUG level and each unrecognised status at ERROR level.
// Throws ConfigError at the first problem, and LoadInterrupted once an end
// signal has come (looked for every few entries); `table` is then incomplete.
// With `reports`, one report per built command is appended, in file order.
// With `rejected`, each invalid entry is appended there instead and loading
// goes on; a file that cannot be read or parsed still throws.
void load_commands(const std::string& filename, CommandTable& table,
                   std::vector<EntryReport>* reports = nullptr,
                   std::vector<RejectedEntry>* rejected = nullptr);

// The command that `report` describes.
const KeyStroke& command_of(const EntryReport& report, const CommandTable& table);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_COMMAND_TABLE_H_
