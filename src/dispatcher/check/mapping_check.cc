#include "mapping_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "midi_input_handler.h"
#include "text.h"
#include "yaml_value.h"

namespace tessilo {
namespace {

bool is_data_byte(std::int64_t n) { return n >= 0 && n <= 127; }

std::string shown_name(const std::string& name) {
  return name.empty() ? "(no name)" : quoted_text(name);
}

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

std::optional<std::string> status_never_matched(std::int64_t status) {
  if (status == kNoteOff) {
    return "noteoff entries are never looked up: a note off finds the noteon entry of its note";
  }
  const bool channel_status = status >= 0x80 && status <= 0xEF;
  if (!(channel_status && status % 16 == 0) && !(status >= 0xF0 && status <= 0xFF)) {
    return fmt::format("status {} is the status of no MIDI message", status);
  }
  if (status == kProgramChange || status == kChannelPressure) {
    return fmt::format("{} messages have one data byte: no entry matches them",
                       status == kProgramChange ? "program change" : "channel pressure");
  }
  if (!filtered_name(status).empty()) {
    return fmt::format("RtMidi does not deliver {} messages (status {})", filtered_name(status),
                       status);
  }
  // Of the system messages only song position (242) has two data bytes.
  if (status >= 0xF0 && status != 0xF2) {
    return fmt::format(
        "system messages of status {} have fewer than two data bytes: no entry matches them",
        status);
  }
  return std::nullopt;
}

std::optional<std::string> channel_never_matched(const KeyStroke& command,
                                                 const std::optional<std::string>& written) {
  if (!command.channel) {
    if (written) return fmt::format("channel {} is not a number from 1 to 16", *written);
    return "it has no channel, and every channel message has one";
  }
  if (*command.channel < 1 || *command.channel > 16) {
    return fmt::format("channel {} is not a number from 1 to 16", *command.channel);
  }
  return std::nullopt;
}

std::optional<std::string> data_never_matched(const KeyStroke& command, std::int64_t status) {
  if (std::holds_alternative<NoData>(command.data)) return "it has no data: it matches no message";
  if (const auto* number = std::get_if<std::int64_t>(&command.data)) {
    if (status != kNoteOn) {
      return fmt::format(
          "data {} is a single number, which matches only in noteon entries: give two, such as "
          "'{} 65'",
          *number, *number);
    }
    if (!is_data_byte(*number)) return fmt::format("note {} is not 0 to 127", *number);
    return std::nullopt;
  }
  const DataList& list = std::get<DataList>(command.data);
  if (list.empty()) return "its data holds no number: it matches no message";
  if (list.size() == 1) {
    return fmt::format(
        "data '{}' is text that holds one number, which matches no message{}", list[0],
        status == kNoteOn ? fmt::format(" (data: {} unquoted is the note at any velocity)", list[0])
                          : "");
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!is_data_byte(list[i])) return fmt::format("data byte {} is not 0 to 127", list[i]);
  }
  if (status == kControlChange && (list[1] < 63 || list[1] > 65)) {
    return fmt::format(
        "a control change value is looked up as 63 (0 to 63), 64 or 65 (65 to 127): {} never "
        "matches",
        list[1]);
  }
  return std::nullopt;
}

// A problem makes the check fail; a warning points at an entry that can
// never be reached.
enum class Severity { kProblem, kWarning };

struct Finding {
  std::size_t position;
  std::uint32_t line;
  std::string name;
  Severity severity;
  std::string text;
};

class Checker {
 public:
  Checker(const std::string& path, const CommandTable& table,
          const std::vector<EntryReport>& reports, KeyOutput& keys)
      : path_(path), table_(table), reports_(reports), keys_(keys) {}

  CheckResult run() {
    for (const EntryReport& report : reports_) check_entry(report);
    find_shadowed();
    return result();
  }

 private:
  void add(const EntryReport& report, Severity severity, std::string text) {
    findings_.push_back(
        {report.position, report.line, command_of(report, table_).name, severity, std::move(text)});
  }

  void check_entry(const EntryReport& report) {
    const KeyStroke& command = command_of(report, table_);
    if (!report.status_value) {
      add(report, Severity::kProblem,
          fmt::format("unknown status {}", quoted_text(std::get<std::string>(command.status))));
    }
    for (const std::string& key : command.keys) {
      if (auto problem = resolve(key)) add(report, Severity::kProblem, *problem);
    }
    if (report.status_value) {
      if (auto reason = never_matched(command, *report.status_value, report.channel_written)) {
        add(report, Severity::kWarning, *reason);
      }
    }
  }

  // The problem with `key`, looked up once per name; nothing when it
  // resolves, or when the bindings file as a whole failed (said once).
  std::optional<std::string> resolve(const std::string& key) {
    if (file_problem_) return std::nullopt;
    if (auto known = resolved_.find(key); known != resolved_.end()) return known->second;
    std::optional<std::string> problem;
    try {
      keys_.SetKeyboardConsts(key);
    } catch (const sendKey::KeyBindingError& error) {
      if (error.cause() == sendKey::KeyBindingError::Cause::kFile) {
        file_problem_ = error.what();
        return std::nullopt;
      }
      problem = fmt::format("key {}: {}", quoted_text(key), error.what());
    } catch (const std::exception& error) {
      problem = fmt::format("key {}: {}", quoted_text(key), error.what());
    }
    resolved_.emplace(key, problem);
    return problem;
  }

  // Under the lookup's rules the first matching command wins: a command all
  // of whose messages an earlier one of its list matches is never run.
  void find_shadowed() {
    std::map<std::pair<std::int64_t, std::size_t>, const EntryReport*> filed;
    for (const EntryReport& report : reports_) {
      if (report.status_value) filed[{*report.status_value, report.index}] = &report;
    }
    // (channel, first byte) of the single notes; (channel, first, second) of
    // the pairs; system messages have channel 0 here.
    std::map<std::pair<std::int64_t, std::int64_t>, const EntryReport*> whole;
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, const EntryReport*> points;
    std::int64_t status = -1;
    for (const auto& [place, report] : filed) {
      if (place.first != status) {
        status = place.first;
        whole.clear();
        points.clear();
      }
      const KeyStroke& command = command_of(*report, table_);
      if (never_matched(command, status, report->channel_written)) continue;
      const std::int64_t channel = status >= 0xF0 ? 0 : *command.channel;
      const EntryReport* earlier = nullptr;
      if (const auto* note = std::get_if<std::int64_t>(&command.data)) {
        auto [at, inserted] = whole.try_emplace({channel, *note}, report);
        if (!inserted) earlier = at->second;
      } else {
        const DataList& pair = std::get<DataList>(command.data);
        if (auto single = whole.find({channel, pair[0]}); single != whole.end()) {
          earlier = single->second;
        } else {
          auto [at, inserted] = points.try_emplace({channel, pair[0], pair[1]}, report);
          if (!inserted) earlier = at->second;
        }
      }
      if (earlier) {
        add(*report, Severity::kWarning,
            fmt::format("it is never reached: {} comes first and matches every message that this "
                        "one matches",
                        entry_reference(*earlier, table_)));
      }
    }
  }

  CheckResult result() {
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
      ++(warning ? result.warnings : result.problems);
    }
    result.lines.push_back(fmt::format("{}: {}, {}, {}", path_,
                                       counted(reports_.size(), "entry", "entries"),
                                       counted(result.problems, "problem", "problems"),
                                       counted(result.warnings, "warning", "warnings")));
    return result;
  }

  const std::string& path_;
  const CommandTable& table_;
  const std::vector<EntryReport>& reports_;
  KeyOutput& keys_;
  std::vector<Finding> findings_;
  std::unordered_map<std::string, std::optional<std::string>> resolved_;
  std::optional<std::string> file_problem_;
};

}  // namespace

std::string entry_reference(const EntryReport& report, const CommandTable& table) {
  return fmt::format("entry {} {} (line {})", report.position,
                     shown_name(command_of(report, table).name), report.line);
}

std::optional<std::string> never_matched(const KeyStroke& command, std::int64_t status_value,
                                         const std::optional<std::string>& channel_written) {
  if (auto reason = status_never_matched(status_value)) return reason;
  if (status_value < 0xF0) {
    if (auto reason = channel_never_matched(command, channel_written)) return reason;
  }
  return data_never_matched(command, status_value);
}

CheckResult check_mapping(const std::string& path, const CommandTable& table,
                          const std::vector<EntryReport>& reports, KeyOutput& keys) {
  return Checker(path, table, reports, keys).run();
}

}  // namespace tessilo
