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
  // The fields as entry_fields.cc reads them: name and description as the log
  // shows them, status as written, channel where an integer is written, data,
  // keys and app in their forms.
  KeyStroke command;
  // The value to file the command under: an integer status, or a status
  // word of STATUS_MAP or text of a decimal integer (blanks around it and the
  // word's case aside). Nothing for an unrecognised status.
  std::optional<std::int64_t> status_value;
  // The channel field as written; nullptr when the entry has none.
  const YamlNode* channel_written = nullptr;
};

// Decodes `entry` (a repeated member counts with its last value); the result's
// channel_written points into `entry`'s document. Throws InvalidEntry for an
// entry of another form, a field of another form, an integer beyond 64 bits.
DecodedEntry decode_entry(const YamlNode& entry);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_ENTRY_FIELDS_H_
