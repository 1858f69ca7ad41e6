// A least-recently-used cache of lookup results, keyed on a 32-bit value.
#ifndef TESSILO_DISPATCHER_HANDLING_LOOKUP_CACHE_H_
#define TESSILO_DISPATCHER_HANDLING_LOOKUP_CACHE_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessilo {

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

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_LOOKUP_CACHE_H_
