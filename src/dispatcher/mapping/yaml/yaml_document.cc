#include "mapping/yaml/yaml_document.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/utf8.h"

namespace tessilo {
namespace {

// The aliases of a document may expand it, counted as if each alias were a
// copy of its anchor's node, to this many times its size (or to the floor,
// for a small one): a file of a few aliases cannot stand for gigabytes.
constexpr std::uint64_t ALIAS_EXPANSION_FACTOR = 10;
constexpr std::uint64_t ALIAS_EXPANSION_FLOOR = std::uint64_t{1} << 20;

// libyaml counts lines and columns from 0, people from 1.
std::uint32_t one_based(std::size_t n) { return static_cast<std::uint32_t>(n + 1); }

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

std::string_view chars(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

class Event {
 public:
  Event() { std::memset(&event_, 0, sizeof event_); }
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t* get() { return &event_; }

 private:
  yaml_event_t event_;
};

YamlError parse_error(const yaml_parser_t& parser, std::string_view text) {
  if (parser.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  std::string problem = parser.problem ? parser.problem : "the YAML reader failed";
  if (parser.error == YAML_READER_ERROR) {
    if (parser.problem_value >= 0) problem += fmt::format(" (U+{:04X})", parser.problem_value);
    // The reader reports by offset: its marks are not kept up to date.
    TextPosition at = text_position(text, parser.problem_offset);
    return YamlError(at.line, at.column, problem);
  }
  if (parser.context) {
    problem +=
        fmt::format(" ({} started at line {}, column {})", parser.context,
                    one_based(parser.context_mark.line), one_based(parser.context_mark.column));
  }
  return YamlError(one_based(parser.problem_mark.line), one_based(parser.problem_mark.column),
                   problem);
}

}  // namespace

// Builds node trees, one after another, from the events of a document, without
// recursion. Anchors stay known from one tree to the next, so that a later
// tree can name a node of an earlier one, which must then still be alive.
class YamlTreeBuilder {
 public:
  // Nodes come from `arena`; the aliases of all the trees may expand them by
  // `alias_limit`; each tree stands inside `enclosing` collections built
  // elsewhere, which count towards YAML_NESTING_LIMIT.
  YamlTreeBuilder(std::pmr::memory_resource& arena, std::uint64_t alias_limit,
                  std::size_t enclosing = 0)
      : arena_(&arena), enclosing_(enclosing), alias_limit_(alias_limit) {}

  // Takes the next event. Returns the tree's top node once `event` completes
  // it, nullptr before. Throws YamlError for an undefined alias, for aliases
  // past the limit, and for a collection deeper than YAML_NESTING_LIMIT.
  const YamlNode* take(const yaml_event_t& event);

  // Makes the nodes built from here on come from `arena`; between trees.
  void use_arena(std::pmr::memory_resource& arena) { arena_ = &arena; }
  // Returns true if no tree is begun: the next node event starts one.
  bool idle() const { return open_.empty(); }
  // Returns true if a node built so far carries an anchor, which later trees
  // may name.
  bool holds_anchor() const { return holds_anchor_; }

 private:
  struct OpenCollection {
    YamlNode* node;
    std::size_t first_child;  // in children_
  };

  YamlNode* node(YamlKind kind, ScalarStyle style, std::string_view tag, const yaml_event_t& e);
  YamlNode* scalar(const yaml_event_t& e);
  const YamlNode* anchored(const yaml_event_t& e) const;
  const YamlNode* alias(const yaml_event_t& e);
  void open(const yaml_event_t& e, YamlKind kind, std::string_view tag, std::string_view anchor);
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

const YamlNode* YamlTreeBuilder::take(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_SCALAR_EVENT: {
      const YamlNode* added = scalar(e);
      const std::uint64_t weight = 1 + added->text().size();
      name(added, chars(e.data.scalar.anchor));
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
  expanded_ += repeated;
  if (expanded_ > alias_limit_) {
    throw YamlError(one_based(e.start_mark.line), one_based(e.start_mark.column),
                    fmt::format("the aliases expand the document past {} times its size; a "
                                "mapping file may repeat its anchors only so often",
                                ALIAS_EXPANSION_FACTOR));
  }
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
  place(collection, 0);  // weighed when it closes
  open_.push_back({collection, children_.size()});
}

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
    auto* members = allocate<YamlMember>(count / 2);
    for (std::size_t i = 0; i + 1 < count; i += 2) members[i / 2] = {first[i], first[i + 1]};
    done.node->data_ = members;
    done.node->size_ = static_cast<std::uint32_t>(count / 2);
  }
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

const char* YamlTreeBuilder::terminated_copy(std::string_view text) {
  if (text.empty()) return nullptr;
  char* out = allocate<char>(text.size() + 1);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

YamlDocument::YamlDocument() : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()) {}
YamlDocument::YamlDocument(YamlDocument&&) noexcept = default;
YamlDocument& YamlDocument::operator=(YamlDocument&&) noexcept = default;
YamlDocument::~YamlDocument() = default;

YamlError::YamlError(std::uint32_t line, std::uint32_t column, const std::string& problem)
    : std::runtime_error(fmt::format("error at line {}, column {}: {}", line, column, problem)),
      line_(line),
      column_(column),
      problem_(problem) {}

namespace {

// Parses the whole stream and hands the first document's events, its start
// and end included, to `sink`; counts the documents into `document_count`.
template <typename Sink>
void parse_stream(std::string_view text, std::size_t& document_count, Sink& sink) {
  Parser parser(text);
  for (;;) {
    Event event;
    if (!yaml_parser_parse(parser.get(), event.get())) throw parse_error(*parser.get(), text);
    const yaml_event_t& e = *event.get();
    if (e.type == YAML_STREAM_END_EVENT) return;
    if (e.type == YAML_DOCUMENT_START_EVENT) ++document_count;
    if (document_count == 1) sink.take(e);  // later documents are only parsed
  }
}

// The first document as one tree.
class WholeTree {
 public:
  WholeTree(std::pmr::memory_resource& arena, std::uint64_t alias_limit)
      : tree_(arena, alias_limit) {}

  void take(const yaml_event_t& event) {
    if (const YamlNode* top = tree_.take(event)) root = top;
  }

  const YamlNode* root = nullptr;

 private:
  YamlTreeBuilder tree_;
};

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
// which no item could name; reads any other top node whole into `arena`.
class ItemStream {
 public:
  ItemStream(std::pmr::memory_resource& arena, std::unique_ptr<std::pmr::memory_resource>& kept,
             const YamlItemVisitor& visit, std::uint64_t alias_limit)
      : arena_(arena),
        kept_(kept),
        visit_(visit),
        top_(arena, alias_limit),
        items_(*scratch_, alias_limit, 1) {}

  void take(const yaml_event_t& event) {
    // Until the top node has begun, each event may be its start.
    if (top_.idle() && !root) streamed_ = streams(event);
    if (streamed_ && !of_the_top(event)) {
      if (const YamlNode* item = items_.take(event)) hand_over(*item);
    } else if (const YamlNode* top = top_.take(event)) {
      root = top;
    }
  }

  const YamlNode* root = nullptr;

 private:
  static bool streams(const yaml_event_t& e) {
    return e.type == YAML_SEQUENCE_START_EVENT && !e.data.sequence_start.anchor;
  }

  // Returns true if `e` is the streamed sequence's own: its start, its end,
  // or one without a node around it.
  bool of_the_top(const yaml_event_t& e) const {
    return top_.idle() || (items_.idle() && e.type == YAML_SEQUENCE_END_EVENT);
  }

  // The nodes of an item come from the scratch arena, which is reused once
  // the item has been visited; after an item that holds an anchor, which
  // later items may name, every node stays with the document.
  void hand_over(const YamlNode& item) {
    visit_(item, ++count_);
    if (!scratch_) return;
    if (items_.holds_anchor()) {
      items_.use_arena(arena_);
      kept_ = std::move(scratch_);
    } else {
      scratch_->release();
    }
  }

  std::pmr::memory_resource& arena_;
  std::unique_ptr<std::pmr::memory_resource>& kept_;
  const YamlItemVisitor& visit_;
  std::unique_ptr<ItemArena> scratch_ = std::make_unique<ItemArena>();
  YamlTreeBuilder top_;    // the top node: the streamed sequence, or all
  YamlTreeBuilder items_;  // the streamed sequence's items, one at a time
  bool streamed_ = false;
  std::size_t count_ = 0;
};

std::uint64_t alias_expansion_limit(std::size_t text_size) {
  return std::max(ALIAS_EXPANSION_FACTOR * text_size, ALIAS_EXPANSION_FLOOR);
}

}  // namespace

YamlDocument read_yaml_document(std::string_view text) {
  return read_yaml_document(text, alias_expansion_limit(text.size()));
}

YamlDocument read_yaml_document(std::string_view text, std::uint64_t alias_limit) {
  YamlDocument document;
  WholeTree tree(*document.arena_, alias_limit);
  parse_stream(text, document.document_count_, tree);
  document.root_ = tree.root;
  return document;
}

YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit) {
  YamlDocument document;
  ItemStream items(*document.arena_, document.kept_, visit, alias_expansion_limit(text.size()));
  parse_stream(text, document.document_count_, items);
  document.root_ = items.root;
  return document;
}

}  // namespace tessilo
