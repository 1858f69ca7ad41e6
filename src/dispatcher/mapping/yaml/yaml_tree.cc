/*
 * Turns a flat run of libyaml events into node trees in an arena, without recursion. Starting a
 * collection puts its node on a stack and in its parent's part of a shared child list; its own
 * children gather at the tail of that list until the end event copies them into an arena array and
 * cuts them off. A parallel list of weights follows the same pushes and cuts, and gives the cost
 * of an alias to an anchored node. An alias places the anchored node itself again, so the result
 * can share nodes or contain cycles.
 */
#include "mapping/yaml/yaml_tree.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "mapping/yaml/yaml_stream.h"

namespace tessilo {
namespace {

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}

// A tag or an anchor that the event lacks is a null pointer and becomes an empty view. The view
// points into the event, so what must outlast the event is copied.
std::string_view chars(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

std::uint64_t alias_expansion_limit(std::size_t document_size) {
  // A text of 1,000 bytes gets the floor of 1,048,576, as 10 times its size is less; one of
  // 200,000 bytes gets 2,000,000.
  return std::max(ALIAS_EXPANSION_FACTOR * document_size, ALIAS_EXPANSION_FLOOR);
}

const YamlNode* YamlTreeBuilder::take(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_SCALAR_EVENT: {
      const YamlNode* added = scalar(e);
      const std::uint64_t weight = 1 + added->text().size();
      name(added, chars(e.data.scalar.anchor));
      // Replaces the provisional weight of 1 that name() has just stored: a scalar's weight is
      // known at once, for example 4 for "abc".
      if (e.data.scalar.anchor) anchored_weights_[added] = weight;
      return place(added, weight);
    }
    case YAML_ALIAS_EVENT:
      return alias(e);
    case YAML_SEQUENCE_START_EVENT:
      open(e, YamlKind::kSequence, chars(e.data.sequence_start.tag),
           chars(e.data.sequence_start.anchor));
      return nullptr;
    case YAML_MAPPING_START_EVENT:
      open(e, YamlKind::kMapping, chars(e.data.mapping_start.tag),
           chars(e.data.mapping_start.anchor));
      return nullptr;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: {
      const YamlNode* closed = close();
      // An inner collection is already in its parent's child list since open(), so only the
      // outermost one is reported.
      return open_.empty() ? closed : nullptr;
    }
    default:
      return nullptr;
  }
}

YamlNode* YamlTreeBuilder::node(YamlKind kind, ScalarStyle style, std::string_view tag,
                                const yaml_event_t& e) {
  void* memory = arena_->allocate(sizeof(YamlNode), alignof(YamlNode));
  return new (memory) YamlNode(kind, style, terminated_copy(tag), one_based(e.start_mark.line),
                               one_based(e.start_mark.column));
}

YamlNode* YamlTreeBuilder::scalar(const yaml_event_t& e) {
  YamlNode* scalar =
      node(YamlKind::kScalar, style_of(e.data.scalar.style), chars(e.data.scalar.tag), e);
  // The length comes from the event and not from a terminator, because a double-quoted scalar can
  // contain a NUL character.
  std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  scalar->data_ = copy(text).data();
  scalar->size_ = static_cast<std::uint32_t>(text.size());
  return scalar;
}

const YamlNode* YamlTreeBuilder::anchored(const yaml_event_t& e) const {
  std::string_view name = chars(e.data.alias.anchor);
  auto found = anchors_.find(std::string(name));
  if (found == anchors_.end()) {
    throw YamlError(one_based(e.start_mark.line), one_based(e.start_mark.column),
                    fmt::format("found undefined alias '{}'", name));
  }
  return found->second;
}

const YamlNode* YamlTreeBuilder::alias(const yaml_event_t& e) {
  const YamlNode* named = anchored(e);
  // A collection that is still open (an alias inside its own anchor) adds
  // only itself: it repeats nothing that is not there already.
  const auto weight = anchored_weights_.find(named);
  const std::uint64_t repeated = weight == anchored_weights_.end() ? 1 : weight->second;
  // Never reset between trees, so the limit holds for their aliases together. An anchored [ab, c]
  // weighs 1 + 3 + 2 = 6, and two aliases to it add 12.
  expanded_ += repeated;
  if (expanded_ > alias_limit_) {
    throw YamlError(one_based(e.start_mark.line), one_based(e.start_mark.column),
                    fmt::format("the aliases expand the document past {} times its size; a "
                                "mapping file may repeat its anchors only so often",
                                ALIAS_EXPANSION_FACTOR));
  }
  // Placed with the full weight it repeats, so that aliases to a collection of aliases multiply:
  // an anchored list of ten aliases to a node of weight 6 weighs 61.
  return place(named, repeated);
}

void YamlTreeBuilder::open(const yaml_event_t& e, YamlKind kind, std::string_view tag,
                           std::string_view anchor) {
  if (enclosing_ + open_.size() >= YAML_NESTING_LIMIT) {
    throw YamlError(
        one_based(e.start_mark.line), one_based(e.start_mark.column),
        fmt::format("sequences and mappings nested more than {} deep", YAML_NESTING_LIMIT));
  }
  YamlNode* collection = node(kind, ScalarStyle::kPlain, tag, e);
  // Anchored and placed before its children come, so that an alias inside it
  // can name it.
  name(collection, anchor);
  // Must come before the push below, or the collection would become its own child. It also puts
  // the collection's slot just before first_child, where close() looks for it.
  place(collection, 0);  // weighed when it closes
  open_.push_back({collection, children_.size()});
}

// Takes the children from first_child to the end of the list. In [a, [b, c]] the inner sequence
// has first_child 2 and finds b and c at 2 and 3; its weight, 1 + 2 + 2 = 5, goes to slot 1, and
// the outer one then weighs 1 + 2 + 5 = 8.
const YamlNode* YamlTreeBuilder::close() {
  OpenCollection done = open_.back();
  open_.pop_back();
  std::size_t count = children_.size() - done.first_child;
  const YamlNode* const* first = children_.data() + done.first_child;
  if (done.node->is_sequence()) {
    auto* items = allocate<const YamlNode*>(count);
    std::copy(first, first + count, items);
    done.node->data_ = items;
    done.node->size_ = static_cast<std::uint32_t>(count);
  } else {
    // Keys and values alternate in the child list, so four children make two members.
    auto* members = allocate<YamlMember>(count / 2);
    for (std::size_t i = 0; i + 1 < count; i += 2) members[i / 2] = {first[i], first[i + 1]};
    done.node->data_ = members;
    done.node->size_ = static_cast<std::uint32_t>(count / 2);
  }
  // Summed before the lists are cut back, while the children's weights are still there.
  std::uint64_t weight = 1;
  for (std::size_t i = done.first_child; i < child_weights_.size(); ++i)
    weight += child_weights_[i];
  children_.resize(done.first_child);
  child_weights_.resize(done.first_child);
  if (anchored_weights_.contains(done.node)) anchored_weights_[done.node] = weight;
  if (!open_.empty() && done.first_child > 0) {
    // The collection's own place in its parent, where it was put when it opened.
    child_weights_[done.first_child - 1] = weight;
  }
  return done.node;
}

void YamlTreeBuilder::name(const YamlNode* named, std::string_view anchor) {
  if (anchor.empty()) return;
  // A later anchor of the same name replaces the earlier one.
  anchors_[std::string(anchor)] = named;
  // Provisional: an alias met while the collection is still open counts 1, until close() stores
  // the full sum.
  anchored_weights_.try_emplace(named, 1);
  holds_anchor_ = true;
}

// The tree's top node when `placed` stands outside any collection; otherwise
// it becomes a child of the innermost open one.
const YamlNode* YamlTreeBuilder::place(const YamlNode* placed, std::uint64_t weight) {
  if (open_.empty()) return placed;
  children_.push_back(placed);
  child_weights_.push_back(weight);
  return nullptr;
}

template <typename T>
T* YamlTreeBuilder::allocate(std::size_t count) {
  if (count == 0) return nullptr;
  // T is a pointer for the items of a sequence: room for `count` pointers.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
}

std::string_view YamlTreeBuilder::copy(std::string_view text) {
  if (text.empty()) return {};
  char* out = allocate<char>(text.size());
  std::memcpy(out, text.data(), text.size());
  return {out, text.size()};
}

// Keeps a terminator, as the node is given the tag as a bare pointer without a length; no tag
// gives nullptr.
const char* YamlTreeBuilder::terminated_copy(std::string_view text) {
  if (text.empty()) return nullptr;
  char* out = allocate<char>(text.size() + 1);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace tessilo
