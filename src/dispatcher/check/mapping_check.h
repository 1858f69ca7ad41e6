// The check of a mapping file (--check): what would otherwise show only when
// a message arrives, on stage, found at once. Every key name is resolved as a
// key step resolves it, every unknown status is named, and every entry that
// no message can ever reach is pointed out with the reason.
#ifndef TESSILO_DISPATCHER_CHECK_MAPPING_CHECK_H_
#define TESSILO_DISPATCHER_CHECK_MAPPING_CHECK_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mapping/command_table.h"

namespace tessilo {

struct CheckResult {
  // One line each, in file order: "PATH:LINE: entry N 'NAME': ..." for a
  // problem, "PATH:LINE: warning: entry N 'NAME': ..." for a warning; then the
  // summary line.
  std::vector<std::string> lines;
  std::size_t problems = 0;
  std::size_t warnings = 0;
};

// Checks the entries that load_commands() read from the file at `path` into
// `index`; each of its `rejected` entries is a problem. Key names are looked
// up in the key bindings, each distinct name once; a bindings file that fails
// as a whole is one problem.
CheckResult check_mapping(const std::string& path, const EntryIndex& index,
                          const std::vector<RejectedEntry>& rejected);

// The lines of check_mapping() for the key names that do not resolve (or
// the one line of a bindings file that fails as a whole), without the
// summary: what a reload warns of.
std::vector<std::string> unresolved_keys(const std::string& path, const EntryIndex& index);

// How the check and learning name an entry: "entry 3 'Play' (line 12)", or
// "entry 3 (no name) (line 12)".
std::string entry_reference(const Entry& entry);

// Why no message can ever match `command`, filed under `status_value`, for
// reasons of the command alone (not of the commands before it); nothing when
// some message can. `channel_written` is a channel that the file wrote as
// something other than an integer.
std::optional<std::string> never_matched(const KeyStroke& command, std::int64_t status_value,
                                         const std::optional<std::string>& channel_written);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_CHECK_MAPPING_CHECK_H_
