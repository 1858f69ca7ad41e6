// One entry of the mapping file decoded into its command. An entry is a
// mapping of the fields name, description, status, channel, data and keys
// (keys required) and of app, the applications it is for, or a sequence of
// those six fields' values in that order.
#ifndef TESSILO_DISPATCHER_MAPPING_ENTRY_FIELDS_H_
#define TESSILO_DISPATCHER_MAPPING_ENTRY_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "mapping/command_table.h"
#include "mapping/yaml/yaml_document.h"

namespace tessilo {

// An entry that cannot become a command; `reason` says why, as the error
// "Invalid command specification: REASON" shows it.
struct InvalidEntry {
  std::string reason;
};

// What an entry says.
struct DecodedEntry {
  // name and description as the log shows them (absent: empty); status as
  // written (an integer, text, or another value shown as text; absent:
  // DEFAULT_STATUS); channel only where an integer is written; data none, a
  // number (an integer), or a list of numbers (text of decimal integers
  // between white space); keys the words of text or of an integer, or those
  // of each item of a list of them; app the one text, or the texts of a
  // non-empty list, as written.
  KeyStroke command;
  // The value to file the command under: an integer status, or a status
  // word of STATUS_MAP or text of a decimal integer (blanks around it and the
  // word's case aside). Nothing for an unrecognised status.
  std::optional<std::int64_t> status_value;
  // The channel field as written; nullptr when the entry has none.
  const YamlNode* channel_written = nullptr;
};

// Decodes `entry`; a member repeated in a mapping counts with its last value.
// Throws InvalidEntry for an entry that is neither mapping nor sequence, a
// mapping without 'keys' or with a member of another name, a sequence of
// another length, keys, data or app of another form, and an integer outside
// 64 bits. The returned channel_written points into `entry`'s document.
DecodedEntry decode_entry(const YamlNode& entry);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_ENTRY_FIELDS_H_
