// A least-recently-used cache of lookup results, keyed on a 32-bit value.
#ifndef TESSILO_DISPATCHER_LOOKUP_CACHE_H_
#define TESSILO_DISPATCHER_LOOKUP_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tessilo {

template <typename Value>
class LookupCache {
 public:
  explicit LookupCache(std::size_t capacity) : capacity_(capacity) { index_.reserve(capacity * 2); }

  // The stored value, which becomes the most recently used; nothing on a miss.
  std::optional<Value> find(std::uint32_t key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  // Stores a value for a key that is not held, dropping the least recently
  // used entry when the cache is full.
  void insert(std::uint32_t key, Value value) {
    if (entries_.size() < capacity_) {
      entries_.emplace_front(key, std::move(value));
    } else {
      // Reuse the oldest node, so a full cache allocates no list nodes.
      auto oldest = std::prev(entries_.end());
      index_.erase(oldest->first);
      *oldest = {key, std::move(value)};
      entries_.splice(entries_.begin(), entries_, oldest);
    }
    index_[key] = entries_.begin();
  }

  std::size_t size() const { return entries_.size(); }

 private:
  using Entries = std::list<std::pair<std::uint32_t, Value>>;
  std::size_t capacity_;
  Entries entries_;
  std::unordered_map<std::uint32_t, typename Entries::iterator> index_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LOOKUP_CACHE_H_
