// What an entry of the mapping file matches. The lookup runs this rule for
// every incoming message, and --check reasons with it about the messages that
// can never reach an entry, so that both read one statement of it.
#ifndef TESSILO_DISPATCHER_HANDLING_MATCH_RULE_H_
#define TESSILO_DISPATCHER_HANDLING_MATCH_RULE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mapping/command_table.h"

namespace tessilo {

// A message as the handler reads it: of a first byte below 0xF0 the status
// value (the byte with its channel bits cleared) and the channel 1 to 16, of
// any other the whole byte and no channel; the second and third byte, where
// the message has them. Bytes after the third are not read.
struct DecodedMessage {
  int status;
  std::optional<int> channel;
  std::optional<int> data1;
  std::optional<int> data2;
};
// `message` holds at least one byte. Inline: every message passes here.
inline DecodedMessage decode_message(std::span<const std::uint8_t> message) {
  const int first = message[0];
  DecodedMessage decoded{first < 0xF0 ? first & 0xF0 : first, std::nullopt, std::nullopt,
                         std::nullopt};
  if (first < 0xF0) decoded.channel = (first & 0x0F) + 1;
  if (message.size() >= 2) decoded.data1 = message[1];
  if (message.size() >= 3) decoded.data2 = message[2];
  return decoded;
}

// A note off, or a note on at velocity 0, which MIDI defines as one.
inline constexpr bool ends_note(int status, std::optional<int> data2) {
  return status == NOTE_OFF || (status == NOTE_ON && data2 == 0);
}

// The value a control change is looked up with: 0 to 63 fold to 63, 65 to
// 127 to 65, 64 stays.
inline constexpr int folded_control_value(int value) {
  return value < 64 ? 63 : value > 64 ? 65 : 64;
}

// A message as the lookup compares it with the entries. A note off is the note
// on of the same bytes, so that it finds the entry of its note (and a note on
// at velocity 0 stays a note on); a control change's value is folded. What the
// message lacks is kAbsent, which equals no number of an entry, not even
// MatchKey::kUnmatchable.
struct ComparedMessage {
  static constexpr int kAbsent = -2;
  int status;  // the status whose entries are walked
  int channel;
  int data1;
  int data2;
};

constexpr ComparedMessage compared_form(const DecodedMessage& message) {
  constexpr int kAbsent = ComparedMessage::kAbsent;
  ComparedMessage looked{message.status, message.channel.value_or(kAbsent),
                         message.data1.value_or(kAbsent), message.data2.value_or(kAbsent)};
  if (message.status == NOTE_OFF) {
    looked.status = NOTE_ON;
  } else if (message.status == CONTROL_CHANGE && message.data2) {
    looked.data2 = folded_control_value(*message.data2);
  }
  return looked;
}

// Whether the entry of `key`, filed under `message.status`, matches `message`.
// A message with a channel needs the entry's channel; one without (a system
// message) does not look at it. A pair needs both data bytes; a single number
// is the note of a note on at any velocity, and no data matches a note on
// without data bytes; other statuses match pairs alone.
inline bool matches(const MatchKey& key, const ComparedMessage& message) {
  if (message.channel != ComparedMessage::kAbsent && key.channel != message.channel) return false;
  if (key.kind == MatchKey::kPair) return key.first == message.data1 && key.second == message.data2;
  if (message.status != NOTE_ON) return false;
  if (key.kind == MatchKey::kNumber) return key.first == message.data1;
  return key.kind == MatchKey::kNoData && message.data1 == ComparedMessage::kAbsent;
}

// Whether `entry`, filed under `filed_status`, matches `message`.
bool matches(const KeyStroke& entry, std::int64_t filed_status, const DecodedMessage& message);

// Whether an entry for the applications `app` (app_names()) applies while the
// application of `focus_names` (in lower case as well) has the focus: when it
// is for every application, or when one of its names is one of the
// application's.
bool applies(const std::vector<std::string>& app, const std::vector<std::string>& focus_names);

// Whether an entry for `earlier` applies wherever one for `later` does (both
// app_names()): an entry for every application applies wherever any does.
bool applies_wherever(const std::vector<std::string>& earlier,
                      const std::vector<std::string>& later);

// Why no message can match an entry, for reasons of the entry alone (not of
// the entries before it), whatever application has the focus. The messages are those of MIDI 1.0:
// channels 1 to 16, data bytes 0 to 127, and as many data bytes as their status has.
struct Unreachable {
  // Those of the status, then those of the channel, then those of the data.
  enum class Reason {
    kNoteOffStatus,              // filed under note off, whose messages find note on entries
    kNoSuchStatus,               // no MIDI message has the status (one with a channel in it, say)
    kOneDataByte,                // program change and channel pressure: every match takes two
    kShortSystemMessage,         // a system status of fewer than two data bytes
    kNoChannel,                  // a channel status, and no channel
    kChannelOutOfRange,          // `number` is the channel
    kNoData,                     // every message it could match has data bytes
    kSingleNumberOutsideNoteOn,  // `number` is the number
    kNoteOutOfRange,             // `number` is the note
    kEmptyList,
    kOneNumberList,            // `number` is the list's number
    kDataByteOutOfRange,       // `number` is the first such of the pair
    kControlValueNotLookedUp,  // `number` is a value that the fold never yields
    kNoApplicationName,        // `app` holds only empty names
  };
  Reason reason;
  std::int64_t number = 0;
};

// The first reason, in the order of the enumeration, why `entry`, filed under
// `filed_status`, matches no message; nothing when some message matches it.
std::optional<Unreachable> unreachable(const KeyStroke& entry, std::int64_t filed_status);

// The messages that a reachable entry matches: those on `channel` (on any,
// for a system status: its messages have none) whose first data byte is
// `first` and whose second is `second` (any, where absent), while one of the
// applications `app` (app_names()) has the focus.
struct MatchedMessages {
  std::optional<int> channel;
  int first;
  std::optional<int> second;
  std::vector<std::string> app;
};

// What `entry`, filed under `filed_status`, matches; nothing when unreachable()
// gives a reason.
std::optional<MatchedMessages> matched_messages(const KeyStroke& entry, std::int64_t filed_status);

// Whether `earlier` matches every message that `later` matches, whichever
// application has the focus, both of entries filed under the same status:
// then the later entry is never reached.
bool covers(const MatchedMessages& earlier, const MatchedMessages& later);

// Walks the reachable entries of one status, in their order in the list, and
// names for each an earlier one that covers it. Where two earlier entries do,
// the one that takes any second byte is named.
class ShadowFinder {
 public:
  // Takes the next entry's messages, numbered `entry` by the caller; returns
  // the number of an earlier one that covers them, or nothing.
  std::optional<std::size_t> add(const MatchedMessages& messages, std::size_t entry);

 private:
  struct Earlier {
    MatchedMessages messages;
    std::size_t entry;
  };
  // Entries that no earlier one covers, grouped by what covers() needs equal.
  std::map<std::pair<std::optional<int>, int>, std::vector<Earlier>> groups_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_MATCH_RULE_H_
