/*
 * Turns a MIDI message into one line for a mapping file: an entry that would match it, or a
 * comment saying why none is offered. learn() decodes the message, has entry_or_reason() word it,
 * then chooses the line by the handler's lookup and the message before. The finished text decides
 * whether it was shown already, so messages that give the same line count as one. Focus reports
 * may come on another thread and meet learn() only in focus_, under focus_mutex_.
 */
#include "handling/learn.h"

#include <fmt/format.h>

#include <utility>

#include "handling/midi_input_handler.h"
#include "mapping/yaml/yaml_value.h"

namespace tessilo {
namespace {

// Beside every learned entry, whose keys are empty so that it loads as it
// stands.
constexpr std::string_view FILL_IN_KEYS = "# keys: fill in the key names, such as 'ctrl s'";

// What a learned message becomes: an entry (with a short description of
// what it matches, for a comment) or a comment alone.
struct Learned {
  std::string what;   // "note 60 on channel 1"
  std::string entry;  // empty: no entry can match the message
  std::string why;    // for no entry: the reason
};

std::string entry_line(std::string_view name, std::string_view status, std::optional<int> channel,
                       std::string_view data) {
  // A message without a channel gets no channel field: "- {name: system 242, status: 242, data: 1
  // 2, keys: ''}".
  std::string channel_part = channel ? fmt::format(", channel: {}", *channel) : "";
  return fmt::format("- {{name: {}, status: {}{}, data: {}, keys: ''}}  {}", name, status,
                     channel_part, data, FILL_IN_KEYS);
}

// A button's release: a control change below 64 right after a value above 64
// of the same controller on the same channel. An entry for it would act at
// every release as well.
bool is_button_release(const DecodedMessage& m, const std::optional<DecodedMessage>& before) {
  // Values 127 then 0 make a release; a 64 on either side does not, nor does a 0 with another
  // message in between.
  return m.status == CONTROL_CHANGE && m.data1 && m.data2 && *m.data2 < 64 && before &&
         before->status == CONTROL_CHANGE && before->channel == m.channel &&
         before->data1 == m.data1 && before->data2 && *before->data2 > 64;
}

// `what` describes the release.
std::string release_comment(std::string_view what, const DecodedMessage& m) {
  return fmt::format(
      "# {}: the button's release, right after its press (control {} 65); an entry for it would "
      "act at every release too",
      what, *m.data1);
}

Learned entry_or_reason(const DecodedMessage& m) {
  const std::string on_channel = m.channel ? fmt::format(" on channel {}", *m.channel) : "";
  // The zeros for missing bytes reach no line: the check below returns first, and the one-byte
  // statuses it lets through do not print d2.
  const int d1 = m.data1.value_or(0);
  const int d2 = m.data2.value_or(0);
  if (!m.data1 || (!m.data2 && m.status != PROGRAM_CHANGE && m.status != CHANNEL_PRESSURE)) {
    return {fmt::format("system message {}", m.status), "",
            "fewer than two data bytes, and every entry matches two"};
  }
  switch (m.status) {
    case NOTE_ON:
    case NOTE_OFF:
      // A note off gives the same noteon entry as its note on, so learn() drops it as already
      // shown.
      return {fmt::format("note {}{}", d1, on_channel),
              entry_line(fmt::format("note {}", d1), "noteon", m.channel, std::to_string(d1)), ""};
    case CONTROL_CHANGE: {
      // 127 and 100 both fold to 65, so they end in one entry, not two.
      const int value = folded_control_value(d2);
      return {fmt::format("control {} at {}{}", d1, value, on_channel),
              entry_line(fmt::format("control {} {}", d1, value), "controllerchange", m.channel,
                         fmt::format("{} {}", d1, value)),
              ""};
    }
    case PITCH_BEND:
      return {fmt::format("pitch bend {} {}{}", d1, d2, on_channel),
              entry_line(fmt::format("pitch bend {} {}", d1, d2), "pitchbend", m.channel,
                         fmt::format("{} {}", d1, d2)),
              ""};
    case POLY_PRESSURE:
      return {fmt::format("pressure {} {}{}", d1, d2, on_channel),
              entry_line(fmt::format("pressure {} {}", d1, d2), "polypressure", m.channel,
                         fmt::format("{} {}", d1, d2)),
              ""};
    case PROGRAM_CHANGE:
      return {fmt::format("program change {}{}", d1, on_channel), "",
              "it has one data byte, and every entry matches two"};
    case CHANNEL_PRESSURE:
      return {fmt::format("channel pressure {}{}", d1, on_channel), "",
              "it has one data byte, and every entry matches two"};
    default:
      return {fmt::format("system message {} {} {}", m.status, d1, d2),
              entry_line(fmt::format("system {}", m.status), std::to_string(m.status), std::nullopt,
                         fmt::format("{} {}", d1, d2)),
              ""};
  }
}

}  // namespace

Learner::Learner(MidiInputHandler* handler, Describe describe, Print print)
    : handler_(handler), describe_(std::move(describe)), print_(std::move(print)) {}

void Learner::operator()(std::span<const std::uint8_t> message, double /*deltatime*/) {
  // learn() runs even without print_, and the line then still counts as shown.
  if (std::optional<std::string> line = learn(message); line && print_) print_(*line);
}

// Where the focus cannot be known, the lines come without the comment.
void Learner::follow_focus(FocusFeed& feed) {
  // The listener holds `this`, so the learner must outlive the feed's reports.
  feed.listen([this](const AppFocus& focus) { focus_changed(focus); });
}

void Learner::focus_changed(const AppFocus& focus) {
  std::lock_guard lock(focus_mutex_);
  focus_ = focus;
}

std::string Learner::focus_comment() {
  AppFocus now;
  {
    // Copied under the lock, so that a report never waits for the formatting below.
    std::lock_guard lock(focus_mutex_);
    now = focus_;
  }
  // An empty focus leaves commented_ alone: reaper, none, reaper gives one comment, not two.
  if (now.names.empty() || now == commented_) return "";
  commented_ = now;
  std::string names;
  for (const std::string& name : distinct_names(now)) {
    names += (names.empty() ? "" : " or ") + quoted_text(name);
  }
  return fmt::format("# while {} has the focus\n", names);
}

std::optional<std::string> Learner::learn(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  const DecodedMessage m = decode_message(message);
  const Learned what = entry_or_reason(m);
  // Replaced for every decoded message, even one whose line is not printed, so that a release is
  // judged against the message directly before it.
  const std::optional<DecodedMessage> before = std::exchange(before_, m);
  std::string line;
  const KeyStroke* command =
      handler_ ? handler_->lookup_command(m.status, m.channel, m.data1, m.data2) : nullptr;
  // A matching command comes first, so a release with an entry of its own names that entry. The
  // release check must precede the last branch, since what.entry is filled for a release too.
  if (command) {
    line = fmt::format("# {}: {} matches it", what.what, describe_(*command));
  } else if (is_button_release(m, before)) {
    line = release_comment(what.what, m);
  } else if (what.entry.empty()) {
    line = fmt::format("# {}: no entry can match it: {}", what.what, what.why);
  } else {
    line = what.entry;
  }
  if (!shown_.insert(line).second) return std::nullopt;
  // Called only for a new line, because focus_comment() marks the focus as commented and a
  // repeated line must not use that up.
  return focus_comment() + line;
}

}  // namespace tessilo
