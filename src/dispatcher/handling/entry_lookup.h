// The lookup of the entry that a message runs, over the entry index, with
// its cache and the focus state that each note started under.
#ifndef TESSILO_DISPATCHER_HANDLING_ENTRY_LOOKUP_H_
#define TESSILO_DISPATCHER_HANDLING_ENTRY_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "handling/focus_mirror.h"
#include "handling/lookup_cache.h"
#include "handling/match_rule.h"
#include "mapping/command_table.h"

namespace tessilo {

// For each note (channel 1 to 16, data byte) that has started and not ended,
// the number that the caller gave the focus state it started under.
class NoteStarts {
 public:
  // Remembers `state` for `note` started on `channel`.
  void note_started(int channel, int note, std::uint32_t state);
  // What note_started() remembered of the note, which is forgotten; nothing
  // when the note has not started since it last ended.
  std::optional<std::uint32_t> note_ended(int channel, int note);
  // Forgets every note's start.
  void forget_notes() { started_.clear(); }

 private:
  static std::size_t slot(int channel, int note);
  // By slot(): 0 for a note that has not started, else `state` + 1. Empty
  // until the first note_started().
  std::vector<std::uint32_t> started_;
};

// Finds the command a message runs: the first entry filed under the
// message's (normalised) status that matches it and whose applications
// apply. Remembers the results of the last 128 distinct messages (least
// recently used out) under the focus state in force; the end of a note (a
// note off, a note on at velocity 0) is looked up under the state its start
// was, whatever application has the focus by then. The handling thread's.
class EntryLookup {
 public:
  // Over `index`, which outlives it; restart() before the first find().
  explicit EntryLookup(const EntryIndex& index) : index_(index) {}

  // Starts over with the index's entries (after they changed), under focus
  // state `now`: the cache is emptied, the notes' starts forgotten. With
  // `focus`, which outlives it, the changes reported there are taken before
  // each message; without, `now` stays.
  void restart(FocusState now, FocusMirror* focus);

  // The command for the message's parts; nullptr when none.
  const KeyStroke* find(int status, std::optional<int> channel, std::optional<int> data1,
                        std::optional<int> data2) {
    if (focus_) return find_under_focus(status, channel, data1, data2);
    return cached(status, channel, data1, data2);
  }
  // The same for `message` (at least one byte), keyed on its bytes: the
  // common path builds no decoded parts in memory.
  const KeyStroke* find(std::span<const std::uint8_t> message) {
    if (focus_) return find_under_focus(message);
    const std::uint32_t key = cache_key(message);
    const auto hit = cache_.find(key);
    return hit ? *hit : find_and_remember(key, message);
  }

 private:
  // The cache's hit inline; the parts one by one, not as a DecodedMessage,
  // so that they pass in registers.
  const KeyStroke* cached(int status, std::optional<int> channel, std::optional<int> data1,
                          std::optional<int> data2) {
    const std::uint32_t key = cache_key(status, channel, data1, data2);
    const auto hit = cache_.find(key);
    return hit ? *hit : find_and_remember(key, status, channel, data1, data2);
  }
  // Packs the four parts as received: 8 bits of status, 5 of channel (0 when
  // absent), 9 each of data (256 when absent). Keyed on what arrived, the
  // cache stays right whatever the match rule makes of the message.
  static std::uint32_t pack(int status, int channel, std::uint32_t data1, std::uint32_t data2) {
    return static_cast<std::uint32_t>(status & 0xFF) |
           static_cast<std::uint32_t>(channel & 0x1F) << 8 | data1 << 13 | data2 << 22;
  }
  static std::uint32_t cache_key(int status, std::optional<int> channel, std::optional<int> data1,
                                 std::optional<int> data2) {
    auto byte_or_absent = [](std::optional<int> value) {
      return static_cast<std::uint32_t>(value ? (*value & 0xFF) : 0x100);
    };
    return pack(status, channel.value_or(0), byte_or_absent(data1), byte_or_absent(data2));
  }
  // The key of decode_message(message)'s parts.
  static std::uint32_t cache_key(std::span<const std::uint8_t> message) {
    const int first = message[0];
    const bool has_channel = first < 0xF0;
    return pack(has_channel ? first & 0xF0 : first, has_channel ? (first & 0x0F) + 1 : 0,
                message.size() >= 2 ? message[1] : 0x100u,
                message.size() >= 3 ? message[2] : 0x100u);
  }
  const KeyStroke* find_and_remember(std::uint32_t key, std::span<const std::uint8_t> message);
  const KeyStroke* find_and_remember(std::uint32_t key, int status, std::optional<int> channel,
                                     std::optional<int> data1, std::optional<int> data2);
  const KeyStroke* find_under_focus(std::span<const std::uint8_t> message);
  const KeyStroke* find_under_focus(int status, std::optional<int> channel,
                                    std::optional<int> data1, std::optional<int> data2);
  // The walk over the filed entries, under focus state `state`.
  const KeyStroke* walk(int status, std::optional<int> channel, std::optional<int> data1,
                        std::optional<int> data2, const FocusState& state) const;
  void take_focus_reports();
  // The number of `state` among those met since restart(), added if new.
  std::uint32_t state_number(const FocusState& state);

  static constexpr std::size_t kCacheSize = 128;
  const EntryIndex& index_;
  LookupCache<const KeyStroke*> cache_{kCacheSize};
  FocusMirror* focus_ = nullptr;
  // The focus states met since restart(), and the one in force.
  std::vector<FocusState> states_;
  std::uint32_t state_now_ = 0;
  NoteStarts notes_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_ENTRY_LOOKUP_H_
