// One node tree built from libyaml's events: a scalar, an alias, or a
// collection with everything it holds.
#ifndef TESSILO_DISPATCHER_MAPPING_YAML_YAML_TREE_H_
#define TESSILO_DISPATCHER_MAPPING_YAML_YAML_TREE_H_

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mapping/yaml/yaml_document.h"

struct yaml_event_s;  // libyaml's event

namespace tessilo {

// How far the aliases of a document of `document_size` bytes may expand it:
// the nodes and the bytes of text that they repeat, counted as if each alias
// were a copy of its anchor's node, may come to ALIAS_EXPANSION_FACTOR times
// the document's size (or ALIAS_EXPANSION_FLOOR, for a small one), so that a
// file of a few aliases cannot stand for gigabytes of text.
inline constexpr std::uint64_t ALIAS_EXPANSION_FACTOR = 10;
inline constexpr std::uint64_t ALIAS_EXPANSION_FLOOR = std::uint64_t{1} << 20;
std::uint64_t alias_expansion_limit(std::size_t document_size);

// Builds node trees, one after another, from the events of a document.
// Anchors stay known from one tree to the next, so that a later tree can name
// a node of an earlier one, which must then still be alive.
class YamlTreeBuilder {
 public:
  // Each tree stands inside `enclosing` collections built elsewhere, which
  // count towards YAML_NESTING_LIMIT. Nodes come from `arena`. The aliases
  // of all its trees together may expand them by `alias_limit`
  // (alias_expansion_limit()).
  YamlTreeBuilder(std::pmr::memory_resource& arena, std::uint64_t alias_limit,
                  std::size_t enclosing = 0)
      : arena_(&arena), enclosing_(enclosing), alias_limit_(alias_limit) {}

  // Nodes built from here on come from `arena`; for use between trees.
  void use_arena(std::pmr::memory_resource& arena) { arena_ = &arena; }

  // Takes the next event. Returns the tree's top node when `event` completes
  // a tree (a scalar or alias outside any collection, the end of the
  // outermost collection), nullptr otherwise; events without a node are
  // ignored. Throws YamlError for an alias whose anchor is not defined before
  // it, for an alias that takes the expansion past its limit, and for a
  // collection that opens deeper than YAML_NESTING_LIMIT.
  const YamlNode* take(const yaml_event_s& event);

  // Whether no tree is begun: the next node event starts one.
  bool idle() const { return open_.empty(); }
  // Whether a node built so far carries an anchor, which later trees may name.
  bool holds_anchor() const { return holds_anchor_; }

 private:
  struct OpenCollection {
    YamlNode* node;
    std::size_t first_child;  // in children_
  };

  YamlNode* node(YamlKind kind, ScalarStyle style, std::string_view tag, const yaml_event_s& e);
  YamlNode* scalar(const yaml_event_s& e);
  const YamlNode* anchored(const yaml_event_s& e) const;
  const YamlNode* alias(const yaml_event_s& e);
  void open(const yaml_event_s& e, YamlKind kind, std::string_view tag, std::string_view anchor);
  const YamlNode* close();
  void name(const YamlNode* named, std::string_view anchor);
  const YamlNode* place(const YamlNode* placed, std::uint64_t weight);

  template <typename T>
  T* allocate(std::size_t count);
  std::string_view copy(std::string_view text);
  const char* terminated_copy(std::string_view text);

  std::pmr::memory_resource* arena_;
  std::size_t enclosing_;
  bool holds_anchor_ = false;
  // The open collections wait on a stack, their children on a shared list,
  // from which a collection takes its own when it ends: no recursion.
  std::vector<OpenCollection> open_;
  std::vector<const YamlNode*> children_;
  // A node's weight: 1, plus its text's bytes for a scalar, plus its
  // children's weights for a collection; what an alias to it would repeat.
  std::vector<std::uint64_t> child_weights_;  // beside children_
  std::unordered_map<std::string, const YamlNode*> anchors_;
  std::unordered_map<const YamlNode*, std::uint64_t> anchored_weights_;
  std::uint64_t alias_limit_;
  std::uint64_t expanded_ = 0;  // the weights that the aliases repeat
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_TREE_H_
