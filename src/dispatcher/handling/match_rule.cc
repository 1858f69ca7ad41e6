/*
 * Works out which MIDI messages an entry of the mapping can match, for one decoded message and for
 * all of them at once. unreachable() checks status, channel, data and application names in that
 * order and returns the first reason found. matched_messages() starts with that check and reduces
 * an entry that passes to its channel, data bytes and names; covers() compares two such
 * reductions. ShadowFinder::add() relies on covers(), and its groups_ are the one state kept
 * between calls, so entries must arrive in list order.
 */
#include "handling/match_rule.h"

#include <algorithm>

namespace tessilo {
namespace {

using Reason = Unreachable::Reason;

constexpr std::int64_t SYSTEM_EXCLUSIVE = 0xF0;
constexpr std::int64_t SONG_POSITION = 0xF2;

bool is_data_byte(std::int64_t number) { return number >= 0 && number <= 127; }

bool is_channel_status(std::int64_t status) {
  // The remainder is the channel bits: 0x90 (144) leaves 0 and passes, 145 leaves 1 and fails.
  return status >= 0x80 && status <= 0xEF && status % 16 == 0;
}

bool is_system_status(std::int64_t status) { return status >= 0xF0 && status <= 0xFF; }

std::optional<Unreachable> status_unreachable(std::int64_t status) {
  // Asked before the range checks, because 0x80 would pass is_channel_status(). compared_form()
  // turns a note off into a note on, so no message is looked up under this status.
  if (status == NOTE_OFF) return Unreachable{Reason::kNoteOffStatus};
  if (!is_channel_status(status) && !is_system_status(status)) {
    return Unreachable{Reason::kNoSuchStatus};
  }
  if (status == PROGRAM_CHANGE || status == CHANNEL_PRESSURE) {
    return Unreachable{Reason::kOneDataByte};
  }
  // Of the system messages only system exclusive (of any length) and song
  // position have two data bytes.
  if (is_system_status(status) && status != SYSTEM_EXCLUSIVE && status != SONG_POSITION) {
    return Unreachable{Reason::kShortSystemMessage};
  }
  return std::nullopt;
}

std::optional<Unreachable> channel_unreachable(const KeyStroke& entry) {
  if (!entry.channel) return Unreachable{Reason::kNoChannel};
  if (*entry.channel < 1 || *entry.channel > 16) {
    return Unreachable{Reason::kChannelOutOfRange, *entry.channel};
  }
  return std::nullopt;
}

std::optional<Unreachable> pair_unreachable(const DataList& pair, std::int64_t status) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (!is_data_byte(pair[i])) return Unreachable{Reason::kDataByteOutOfRange, pair[i]};
  }
  const int value = static_cast<int>(pair[1]);
  // Only 63, 64 and 65 fold to themselves. A message value of 62 is looked up as 63, so an entry
  // written with 62 finds no equal.
  if (status == CONTROL_CHANGE && folded_control_value(value) != value) {
    return Unreachable{Reason::kControlValueNotLookedUp, value};
  }
  return std::nullopt;
}

std::optional<Unreachable> data_unreachable(const KeyStroke& entry, std::int64_t status) {
  // Holds for note on too: matches() would accept a note on without data bytes, but a MIDI note on
  // has two.
  if (std::holds_alternative<NoData>(entry.data)) return Unreachable{Reason::kNoData};
  if (const auto* number = std::get_if<std::int64_t>(&entry.data)) {
    if (status != NOTE_ON) return Unreachable{Reason::kSingleNumberOutsideNoteOn, *number};
    if (!is_data_byte(*number)) return Unreachable{Reason::kNoteOutOfRange, *number};
    return std::nullopt;
  }
  const DataList& list = std::get<DataList>(entry.data);
  if (list.empty()) return Unreachable{Reason::kEmptyList};
  if (list.size() == 1) return Unreachable{Reason::kOneNumberList, list[0]};
  return pair_unreachable(list, status);
}

}  // namespace

bool matches(const KeyStroke& entry, std::int64_t filed_status, const DecodedMessage& message) {
  // The two-argument rule below takes for granted that the entry is filed under the message's
  // status, so that is compared here, after a note off has become a note on.
  const ComparedMessage looked = compared_form(message);
  return looked.status == filed_status && matches(MatchKey::of(entry), looked);
}

bool applies(const std::vector<std::string>& app, const std::vector<std::string>& focus_names) {
  if (app.empty()) return true;
  return std::any_of(app.begin(), app.end(), [&](const std::string& name) {
    return std::find(focus_names.begin(), focus_names.end(), name) != focus_names.end();
  });
}

bool applies_wherever(const std::vector<std::string>& earlier,
                      const std::vector<std::string>& later) {
  if (earlier.empty()) return true;
  // Needed because all_of() is true for an empty range, which would let an entry for a few
  // applications cover one for every application.
  if (later.empty()) return false;
  return std::all_of(later.begin(), later.end(), [&](const std::string& name) {
    return name.empty() || std::find(earlier.begin(), earlier.end(), name) != earlier.end();
  });
}

std::optional<Unreachable> unreachable(const KeyStroke& entry, std::int64_t filed_status) {
  if (auto reason = status_unreachable(filed_status)) return reason;
  if (!is_system_status(filed_status)) {
    if (auto reason = channel_unreachable(entry)) return reason;
  }
  if (auto reason = data_unreachable(entry, filed_status)) return reason;
  // An application has a name: an empty one is no application's.
  const bool named = std::any_of(entry.app.begin(), entry.app.end(),
                                 [](const std::string& name) { return !name.empty(); });
  if (!entry.app.empty() && !named) return Unreachable{Reason::kNoApplicationName};
  return std::nullopt;
}

std::optional<MatchedMessages> matched_messages(const KeyStroke& entry, std::int64_t filed_status) {
  if (unreachable(entry, filed_status)) return std::nullopt;
  const MatchKey key = MatchKey::of(entry);
  MatchedMessages messages{std::nullopt, key.first, std::nullopt, app_names(entry)};
  // Left empty for a system status, so that entries differing only in an unused channel compare
  // equal in covers().
  if (!is_system_status(filed_status)) messages.channel = key.channel;
  if (key.kind == MatchKey::kPair) messages.second = key.second;
  return messages;
}

bool covers(const MatchedMessages& earlier, const MatchedMessages& later) {
  return earlier.channel == later.channel && earlier.first == later.first &&
         (!earlier.second || earlier.second == later.second) &&
         applies_wherever(earlier.app, later.app);
}

std::optional<std::size_t> ShadowFinder::add(const MatchedMessages& messages, std::size_t entry) {
  std::vector<Earlier>& group = groups_[{messages.channel, messages.first}];
  std::optional<std::size_t> shadow;
  for (const Earlier& earlier : group) {
    if (!covers(earlier.messages, messages)) continue;
    // An entry open to any second byte wins over a pair remembered earlier: after 60 100 and then
    // 60, another 60 100 names the second entry, not the first.
    if (!earlier.messages.second) return earlier.entry;
    if (!shadow) shadow = earlier.entry;
  }
  // A covered entry is left out: whatever covers it covers what it would.
  if (!shadow) group.push_back({messages, entry});
  return shadow;
}

}  // namespace tessilo
