// The lookup of the entry that a message runs, over the entry index, with
// its cache and the focus state that each note started under.
#ifndef TESSILO_DISPATCHER_HANDLING_ENTRY_LOOKUP_H_
#define TESSILO_DISPATCHER_HANDLING_ENTRY_LOOKUP_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "handling/focus_mirror.h"
#include "handling/match_rule.h"
#include "mapping/command_table.h"

namespace tessilo {

// A least-recently-used cache of lookup results, keyed on a 32-bit value.
// Every message of a MIDI stream passes through find(), so a hit touches a few
// adjacent array elements only: the index is an open-addressing table with a
// multiplicative hash, and the recency order a doubly linked list of entry
// numbers. Nothing is allocated after construction.
template <typename Value>
class LookupCache {
 public:
  // Holds up to `capacity` entries (at least 1).
  explicit LookupCache(std::size_t capacity)
      : entries_(capacity == 0 ? 1 : capacity),
        index_(std::bit_ceil(entries_.size() * 2), kEmpty),
        index_mask_(index_.size() - 1),
        shift_(32 - std::countr_zero(index_.size())) {}

  // The stored value, which becomes the most recently used; nothing on a miss.
  std::optional<Value> find(std::uint32_t key) {
    for (std::size_t i = home(key);; i = next_slot(i)) {
      const Slot slot = index_[i];
      if (slot == kEmpty) return std::nullopt;
      if (entries_[slot].key == key) {
        make_newest(slot);
        return entries_[slot].value;
      }
    }
  }

  // Stores a value for a key that is not held, dropping the least recently
  // used entry when the cache is full.
  void insert(std::uint32_t key, Value value) {
    Slot slot;
    if (size_ < entries_.size()) {
      slot = static_cast<Slot>(size_++);
      link_newest(slot);
    } else {
      slot = oldest_;
      unindex(entries_[slot].key);
      make_newest(slot);
    }
    entries_[slot].key = key;
    entries_[slot].value = std::move(value);
    std::size_t i = home(key);
    while (index_[i] != kEmpty) i = next_slot(i);
    index_[i] = slot;
  }

  // Forgets every entry.
  void clear() {
    std::fill(index_.begin(), index_.end(), kEmpty);
    size_ = 0;
    newest_ = kEmpty;
    oldest_ = kEmpty;
  }

  std::size_t size() const { return size_; }

 private:
  using Slot = std::uint32_t;
  static constexpr Slot kEmpty = ~Slot{0};

  struct Entry {
    std::uint32_t key = 0;
    Slot newer = kEmpty;
    Slot older = kEmpty;
    Value value{};
  };

  std::size_t home(std::uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }
  std::size_t next_slot(std::size_t i) const { return (i + 1) & index_mask_; }

  void link_newest(Slot slot) {
    entries_[slot].older = newest_;
    entries_[slot].newer = kEmpty;
    if (newest_ != kEmpty) entries_[newest_].newer = slot;
    newest_ = slot;
    if (oldest_ == kEmpty) oldest_ = slot;
  }

  void make_newest(Slot slot) {
    if (slot == newest_) return;
    Entry& entry = entries_[slot];
    entries_[entry.newer].older = entry.older;  // not the newest, so it has a newer one
    if (entry.older != kEmpty) {
      entries_[entry.older].newer = entry.newer;
    } else {
      oldest_ = entry.newer;
    }
    link_newest(slot);
  }

  // Removes a held key from the index, moving back the keys of its probe run
  // that would otherwise no longer be found (deletion without tombstones).
  void unindex(std::uint32_t key) {
    std::size_t hole = home(key);
    while (entries_[index_[hole]].key != key) hole = next_slot(hole);
    for (std::size_t i = next_slot(hole); index_[i] != kEmpty; i = next_slot(i)) {
      const std::size_t wanted = home(entries_[index_[i]].key);
      // The key at i may fill the hole when its home does not lie in (hole, i].
      const bool home_after_hole =
          ((wanted - hole - 1) & (index_.size() - 1)) < ((i - hole) & (index_.size() - 1));
      if (!home_after_hole) {
        index_[hole] = index_[i];
        hole = i;
      }
    }
    index_[hole] = kEmpty;
  }

  std::vector<Entry> entries_;
  std::vector<Slot> index_;
  std::size_t index_mask_;
  int shift_;
  std::size_t size_ = 0;
  Slot newest_ = kEmpty;
  Slot oldest_ = kEmpty;
};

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
