// For the tests of the mapping: commands written one a line, so that what a
// file yields compares as text.
#ifndef TESSILO_TESTS_COMMAND_SUMMARY_H_
#define TESSILO_TESTS_COMMAND_SUMMARY_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "mapping/command_table.h"

namespace tessilo::testing {

// "none", "60" or "[14 65]".
inline std::string data_text(const CommandData& data) {
  if (std::holds_alternative<NoData>(data)) return "none";
  if (const auto* number = std::get_if<std::int64_t>(&data)) return std::to_string(*number);
  std::string out = "[";
  for (auto n : std::get<DataList>(data)) out += (out.size() > 1 ? " " : "") + std::to_string(n);
  return out + "]";
}

// "status name ch=.. data=.. keys=..", and " app=.." for a command with
// applications, with its line end.
inline std::string summary_line(std::int64_t status, const KeyStroke& c) {
  std::string out = std::to_string(status) + " " + c.name +
                    " ch=" + (c.channel ? std::to_string(*c.channel) : "none") +
                    " data=" + data_text(c.data) + " keys=";
  for (size_t i = 0; i < c.keys.size(); ++i) out += (i ? "," : "") + c.keys[i];
  if (!c.app.empty()) out += " app=";
  for (size_t i = 0; i < c.app.size(); ++i) out += (i ? "," : "") + c.app[i];
  return out + "\n";
}

// One line per filed command, statuses ascending, each status's commands in
// file order.
inline std::string summary(const EntryIndex& index) {
  std::vector<const Entry*> filed;
  for (const Entry& entry : index.entries()) {
    if (entry.status_value) filed.push_back(&entry);
  }
  std::stable_sort(filed.begin(), filed.end(), [](const Entry* a, const Entry* b) {
    return *a->status_value < *b->status_value;
  });
  std::string out;
  for (const Entry* entry : filed) out += summary_line(*entry->status_value, entry->command);
  return out;
}

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_COMMAND_SUMMARY_H_
