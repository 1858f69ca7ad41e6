/*
 * Builds the report of a mapping check by collecting findings first and turning them into text
 * last. A Checker walks the rejected entries, then the indexed ones, then each status's list of
 * entries in turn, and appends a Finding for whatever it meets. Its result() puts the findings in
 * file order, formats and counts them, and closes with the summary. The free functions at the end
 * create a Checker for a single call, so its record of looked-up key names starts empty each time.
 * The reasons for an unreachable entry come from the match rule and are only worded here.
 */
#include "check/mapping_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "handling/match_rule.h"
#include "mapping/yaml/yaml_value.h"
#include "sendKey/keybindings.h"
#include "text/text.h"

namespace tessilo {
namespace {

// The placeholder stays unquoted, so it can't be mistaken for an entry whose name really is that
// text.
std::string shown_name(const std::string& name) {
  return name.empty() ? "(no name)" : quoted_text(name);
}

// An empty view means that the status is not a filtered one; never_matched() tests for exactly
// that. The names are string literals, so the view stays valid after the return.
std::string_view filtered_name(std::int64_t status) {
  switch (status) {
    case 0xF0:
      return "system exclusive";
    case 0xF8:
      return "timing clock";
    case 0xFE:
      return "active sensing";
    default:
      return {};
  }
}

// The hint is added for noteon alone, because a single unquoted number matches nowhere else: '61'
// under noteon suggests 61 unquoted, while under another status that advice would lead to a second
// warning.
std::string one_number_text(std::int64_t number, std::int64_t status) {
  return fmt::format("data '{}' is text that holds one number, which matches no message{}", number,
                     status == NOTE_ON
                         ? fmt::format(" (data: {} unquoted is the note at any velocity)", number)
                         : "");
}

// What --check says of an entry that no message reaches, and why.
std::string unreachable_text(const Unreachable& why, std::int64_t status,
                             const std::optional<std::string>& channel_written) {
  using Reason = Unreachable::Reason;
  // There is no default case, which lets a compiler that checks enum switches point out a new
  // Reason without a text. Such a reason would fall through to the empty string below and give a
  // warning that says nothing.
  switch (why.reason) {
    case Reason::kNoteOffStatus:
      return "noteoff entries are never looked up: a note off finds the noteon entry of its note";
    case Reason::kNoSuchStatus:
      return fmt::format("status {} is the status of no MIDI message", status);
    case Reason::kOneDataByte:
      return fmt::format("{} messages have one data byte: no entry matches them",
                         status == PROGRAM_CHANGE ? "program change" : "channel pressure");
    case Reason::kShortSystemMessage:
      return fmt::format(
          "system messages of status {} have fewer than two data bytes: no entry matches them",
          status);
    case Reason::kNoChannel:
      // Text that the file wrote as its channel is quoted back, so a channel of '1' is not
      // reported as absent. Only an entry without such text gets the sentence below.
      if (channel_written) {
        return fmt::format("channel {} is not a number from 1 to 16", *channel_written);
      }
      return "it has no channel, and every channel message has one";
    case Reason::kChannelOutOfRange:
      return fmt::format("channel {} is not a number from 1 to 16", why.number);
    case Reason::kNoData:
      return "it has no data: it matches no message";
    case Reason::kSingleNumberOutsideNoteOn:
      // The number is passed twice: once as what was written, once as the first half of the
      // suggested pair, so 5 suggests '5 65'.
      return fmt::format(
          "data {} is a single number, which matches only in noteon entries: give two, such as "
          "'{} 65'",
          why.number, why.number);
    case Reason::kNoteOutOfRange:
      return fmt::format("note {} is not 0 to 127", why.number);
    case Reason::kEmptyList:
      return "its data holds no number: it matches no message";
    case Reason::kOneNumberList:
      return one_number_text(why.number, status);
    case Reason::kDataByteOutOfRange:
      return fmt::format("data byte {} is not 0 to 127", why.number);
    case Reason::kControlValueNotLookedUp:
      return fmt::format(
          "a control change value is looked up as 63 (0 to 63), 64 or 65 (65 to 127): {} never "
          "matches",
          why.number);
    case Reason::kNoApplicationName:
      return "'app' names no application: an empty name is no application's";
  }
  return {};
}

// A problem makes the check fail; a warning points at an entry that can
// never be reached.
enum class Severity { kProblem, kWarning };

// Keeps its own copy of the name, because a finding comes from either an Entry or a RejectedEntry.
// `position` decides the order in the report, while `line` is only printed.
struct Finding {
  std::size_t position;
  std::uint32_t line;
  std::string name;
  Severity severity;
  std::string text;
};

class Checker {
 public:
  // The three arguments are kept by reference, so they must outlive the Checker.
  Checker(const std::string& path, const EntryIndex& index,
          const std::vector<RejectedEntry>& rejected)
      : path_(path), index_(index), rejected_(rejected) {}

  // The problems of the key names alone, without the summary.
  std::vector<std::string> run_keys() {
    for (const Entry& entry : index_.entries()) check_keys(entry);
    CheckResult checked = result();
    // result() ends with the summary line whatever was found, so there is a last line to remove
    // even when every key resolves.
    checked.lines.pop_back();
    return checked.lines;
  }

  CheckResult run() {
    for (const RejectedEntry& entry : rejected_) {
      findings_.push_back({entry.position, entry.line, entry.name, Severity::kProblem,
                           "invalid entry: " + entry.reason});
    }
    for (const Entry& entry : index_.entries()) check_entry(entry);
    // Runs after the entries' own checks and skips those that never_matched() rejects, so an entry
    // gets at most one warning: either it can match nothing, or an earlier entry takes its
    // messages.
    find_shadowed();
    return result();
  }

 private:
  void add(const Entry& entry, Severity severity, std::string text) {
    findings_.push_back(
        {entry.position, entry.line, entry.command.name, severity, std::move(text)});
  }

  void check_entry(const Entry& entry) {
    if (!entry.status_value) {
      // std::get throws when the status is not held as text, so this relies on a missing
      // status_value meaning that the file gave a word that was not recognised.
      add(entry, Severity::kProblem,
          fmt::format("unknown status {}",
                      quoted_text(std::get<std::string>(entry.command.status))));
    }
    // An unknown status doesn't end the check of the entry: its keys are still looked up, so one
    // run shows both mistakes.
    check_keys(entry);
    if (entry.status_value) {
      if (auto reason = never_matched(entry.command, *entry.status_value, entry.channel_written)) {
        add(entry, Severity::kWarning, *reason);
      }
    }
  }

  void check_keys(const Entry& entry) {
    for (const std::string& key : entry.command.keys) {
      if (auto problem = resolve(key)) add(entry, Severity::kProblem, *problem);
    }
  }

  // The problem with `key`, looked up once per name; nothing when it
  // resolves, or when the bindings file as a whole failed (said once).
  std::optional<std::string> resolve(const std::string& key) {
    // Once the bindings file has failed, later keys would fail for the same reason, so they are
    // neither looked up nor reported.
    if (file_problem_) return std::nullopt;
    // The stored value is itself empty for a key that resolved, so the iterator, not the value,
    // tells whether the name was seen before. A bad name is looked up once but reported for each
    // use.
    if (auto known = resolved_.find(key); known != resolved_.end()) return known->second;
    std::optional<std::string> problem;
    try {
      // Called only for the exception it may throw; the result is not used.
      sendKey::SetKeyboardConsts(key);
    } catch (const sendKey::KeyBindingError& error) {
      if (error.cause() == sendKey::KeyBindingError::Cause::kFile) {
        // The failure belongs to no single key, so it is kept apart from the findings and not
        // stored under `key`; result() prints it once.
        file_problem_ = error.what();
        return std::nullopt;
      }
      problem = fmt::format("key {}: {}", quoted_text(key), error.what());
    } catch (const std::exception& error) {
      // Other exceptions also become a problem of this key, so one bad binding doesn't stop the
      // check of the remaining entries.
      problem = fmt::format("key {}: {}", quoted_text(key), error.what());
    }
    resolved_.emplace(key, problem);
    return problem;
  }

  // Under the lookup's rules the first matching command wins: a command all
  // of whose messages an earlier one of its list matches is never run.
  void find_shadowed() {
    std::vector<std::int64_t> statuses;
    for (const Entry& entry : index_.entries()) {
      if (entry.status_value) statuses.push_back(*entry.status_value);
    }
    std::sort(statuses.begin(), statuses.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it. Without this step,
    // three noteon entries would have their list searched three times and each shadowed one
    // reported three times.
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    for (const std::int64_t status : statuses) find_shadowed(status);
  }

  void find_shadowed(std::int64_t status) {
    ShadowFinder shadows;
    // The statuses come from the entries themselves, so each is expected to have a list, and the
    // pointer is not tested. The records must be in lookup order, since the first match wins.
    for (const std::uint32_t record : index_.filed(status)->records) {
      const Entry& entry = index_.entries()[record];
      // Such an entry already has its warning, and matched_messages() is dereferenced below, so it
      // must have messages to give. It is not added to `shadows` either, so it never counts as the
      // earlier entry.
      if (never_matched(entry.command, status, entry.channel_written)) continue;
      if (auto earlier = shadows.add(*matched_messages(entry.command, status), record)) {
        add(entry, Severity::kWarning,
            fmt::format("it is never reached: {} comes first and matches every message that this "
                        "one matches",
                        entry_reference(index_.entries()[*earlier])));
      }
    }
  }

  CheckResult result() {
    // Findings arrive grouped by check, not by entry. A stable sort brings them into file order
    // and keeps the order in which one entry's findings were added, such as two bad keys of the
    // same entry.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.position < b.position; });
    CheckResult result;
    if (file_problem_) {
      result.lines.push_back(
          fmt::format("keybindings.json: no key name can be looked up: {}", *file_problem_));
      ++result.problems;
    }
    for (const Finding& finding : findings_) {
      const bool warning = finding.severity == Severity::kWarning;
      result.lines.push_back(fmt::format("{}:{}: {}entry {} {}: {}", path_, finding.line,
                                         warning ? "warning: " : "", finding.position,
                                         shown_name(finding.name), finding.text));
      // The conditional yields the counter itself, not a copy, so the increment reaches the chosen
      // member of `result`.
      ++(warning ? result.warnings : result.problems);
    }
    // Rejected entries are not in the index, so both sizes are added: two indexed and three
    // rejected make "5 entries".
    result.lines.push_back(
        fmt::format("{}: {}, {}, {}", path_,
                    counted(index_.entries().size() + rejected_.size(), "entry", "entries"),
                    counted(result.problems, "problem", "problems"),
                    counted(result.warnings, "warning", "warnings")));
    return result;
  }

  const std::string& path_;
  const EntryIndex& index_;
  const std::vector<RejectedEntry>& rejected_;
  std::vector<Finding> findings_;
  // Maps a key name to its problem, or to nothing when the name resolved.
  std::unordered_map<std::string, std::optional<std::string>> resolved_;
  // Once set, it turns resolve() into a no-op for the rest of the run.
  std::optional<std::string> file_problem_;
};

}  // namespace

std::string entry_reference(const Entry& entry) {
  return fmt::format("entry {} {} (line {})", entry.position, shown_name(entry.command.name),
                     entry.line);
}

std::optional<std::string> never_matched(const KeyStroke& command, std::int64_t status_value,
                                         const std::optional<std::string>& channel_written) {
  // A message that the input never passes on reaches nothing, whatever the
  // entry; the match rule knows only the messages themselves.
  if (!filtered_name(status_value).empty()) {
    return fmt::format("RtMidi does not deliver {} messages (status {})",
                       filtered_name(status_value), status_value);
  }
  if (auto why = unreachable(command, status_value)) {
    return unreachable_text(*why, status_value, channel_written);
  }
  return std::nullopt;
}

CheckResult check_mapping(const std::string& path, const EntryIndex& index,
                          const std::vector<RejectedEntry>& rejected) {
  return Checker(path, index, rejected).run();
}

std::vector<std::string> unresolved_keys(const std::string& path, const EntryIndex& index) {
  // Stays empty: invalid entries are no part of a report on key names.
  const std::vector<RejectedEntry> none;
  return Checker(path, index, none).run_keys();
}

}  // namespace tessilo
