#include "mapping/yaml/yaml_items.h"

#include <yaml.h>

#include <array>
#include <memory>
#include <memory_resource>

#include "mapping/yaml/yaml_stream.h"
#include "mapping/yaml/yaml_tree.h"

namespace tessilo {
namespace {

struct FirstBlock {
  std::array<std::byte, 1 << 16> bytes;
};

// The arena of the items: its first block stands inside it and serves every
// item that fits, again and again, without the heap. (The block is a base so
// that it is there before the arena that uses it.)
class ItemArena final : private FirstBlock, public std::pmr::monotonic_buffer_resource {
 public:
  ItemArena() : std::pmr::monotonic_buffer_resource(bytes.data(), bytes.size()) {}
};

// Hands over the items of a top-level sequence without an anchor of its own,
// which no item could name; reads any other top node whole.
class ItemStream final : public YamlEventSink {
 public:
  ItemStream(YamlStream& stream, const YamlItemVisitor& visit, std::uint64_t alias_limit)
      : stream_(stream),
        visit_(visit),
        top_(stream.arena(), alias_limit),
        items_(*scratch_, alias_limit, 1) {}

  void take(const yaml_event_s& event) override {
    // Until the top node has begun, each event may be its start.
    if (top_.idle() && !root_) streamed_ = streams(event);
    if (streamed_ && !of_the_top(event)) {
      if (const YamlNode* item = items_.take(event)) hand_over(*item);
    } else if (const YamlNode* top = top_.take(event)) {
      root_ = top;
    }
  }

  const YamlNode* root() const override { return root_; }

 private:
  static bool streams(const yaml_event_t& e) {
    return e.type == YAML_SEQUENCE_START_EVENT && !e.data.sequence_start.anchor;
  }

  // Whether `event` is the streamed sequence's own: its start, its end, or
  // one without a node around it.
  bool of_the_top(const yaml_event_t& e) const {
    return top_.idle() || (items_.idle() && e.type == YAML_SEQUENCE_END_EVENT);
  }

  // The nodes of an item come from the scratch arena, which is reused once
  // the item has been visited; after an item that holds an anchor, which
  // later items may name, every node stays.
  void hand_over(const YamlNode& item) {
    visit_(item, ++count_);
    if (!scratch_) return;
    if (items_.holds_anchor()) {
      items_.use_arena(stream_.arena());
      stream_.keep(std::move(scratch_));
    } else {
      scratch_->release();
    }
  }

  YamlStream& stream_;
  const YamlItemVisitor& visit_;
  std::unique_ptr<ItemArena> scratch_ = std::make_unique<ItemArena>();
  YamlTreeBuilder top_;    // the top node: the streamed sequence, or all
  YamlTreeBuilder items_;  // the streamed sequence's items, one at a time
  const YamlNode* root_ = nullptr;
  bool streamed_ = false;
  std::size_t count_ = 0;
};

}  // namespace

YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit) {
  YamlStream stream(text);
  ItemStream items(stream, visit, alias_expansion_limit(text.size()));
  return stream.read(items);
}

}  // namespace tessilo
