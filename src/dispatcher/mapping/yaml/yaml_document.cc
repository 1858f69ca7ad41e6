#include "yaml_document.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <new>
#include <unordered_map>
#include <vector>

#include "utf8.h"

namespace tessilo {

// The arena of the item being built, when items are visited: its first block
// serves every item that fits, again and again.
struct YamlDocument::Scratch {
  Scratch() : arena(block.data(), block.size()) {}
  std::array<std::byte, 1 << 16> block;
  std::pmr::monotonic_buffer_resource arena;
};

// Nodes, texts and child lists all come from one arena, freed at once.
struct YamlDocument::Storage {
  std::pmr::monotonic_buffer_resource arena;
  // The item arena, once an item held an anchor that later ones may name.
  std::unique_ptr<Scratch> kept;
};

YamlDocument::YamlDocument() : storage_(std::make_unique<Storage>()) {}
YamlDocument::YamlDocument(YamlDocument&&) noexcept = default;
YamlDocument& YamlDocument::operator=(YamlDocument&&) noexcept = default;
YamlDocument::~YamlDocument() = default;

YamlError::YamlError(std::uint32_t line, std::uint32_t column, const std::string& problem)
    : std::runtime_error(fmt::format("error at line {}, column {}: {}", line, column, problem)),
      line_(line),
      column_(column),
      problem_(problem) {}

namespace {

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

// libyaml counts lines and columns from 0, people from 1.
std::uint32_t one_based(std::size_t n) { return static_cast<std::uint32_t>(n + 1); }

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

}  // namespace

// Turns the parser's events into nodes. Collections are built without
// recursion: the open ones wait on a stack, their children on a shared list,
// from which a collection takes its own when it ends.
class YamlDocumentBuilder {
 public:
  YamlDocumentBuilder(std::string_view text, const YamlItemVisitor* visit)
      : text_(text), parser_(text), visit_(visit) {}

  YamlDocument build() {
    YamlDocument document;
    storage_ = document.storage_.get();
    persistent_ = &storage_->arena;
    arena_ = persistent_;
    for (;;) {
      Event event;
      if (!yaml_parser_parse(parser_.get(), event.get())) throw parse_error(*parser_.get(), text_);
      const yaml_event_t& e = *event.get();
      if (e.type == YAML_STREAM_END_EVENT) break;
      if (e.type == YAML_DOCUMENT_START_EVENT) ++document.document_count_;
      if (document.document_count_ == 1) take(e);
    }
    document.root_ = root_;
    return document;
  }

 private:
  struct OpenCollection {
    YamlNode* node;
    std::size_t first_child;  // in children_
  };

  // Whether `added`, a node that is being added, is an item of the top-level
  // sequence whose items go to the visitor.
  bool visiting_items() const { return visit_ && open_.size() == 1 && streamed_root_; }

  // The nodes of an item are allocated from the scratch arena, which is
  // reused once the item has been visited; after an item that holds an
  // anchor, which later items may name, every node stays.
  void begin_item() {
    if (scratch_) arena_ = &scratch_->arena;
  }

  void end_item(const YamlNode& item) {
    (*visit_)(item, ++items_);
    arena_ = persistent_;
    if (!scratch_) return;
    if (item_anchored_) {
      storage_->kept = std::move(scratch_);
    } else {
      scratch_->arena.release();
    }
  }

  void take(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        const bool item = visiting_items();
        if (item) begin_item();
        const YamlNode* added = scalar(e);
        add(added, chars(e.data.scalar.anchor));
        if (item) end_item(*added);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        open(e, YamlKind::kSequence, chars(e.data.sequence_start.tag),
             chars(e.data.sequence_start.anchor));
        break;
      case YAML_MAPPING_START_EVENT:
        open(e, YamlKind::kMapping, chars(e.data.mapping_start.tag),
             chars(e.data.mapping_start.anchor));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const YamlNode* closed = close();
        if (visiting_items()) end_item(*closed);
        break;
      }
      case YAML_ALIAS_EVENT: {
        const YamlNode* named = anchored(e);
        if (visiting_items()) {
          (*visit_)(*named, ++items_);
        } else {
          add(named, {});
        }
        break;
      }
      default:
        break;
    }
  }

  YamlNode* node(YamlKind kind, ScalarStyle style, std::string_view tag, const yaml_mark_t& mark) {
    void* place = arena_->allocate(sizeof(YamlNode), alignof(YamlNode));
    return new (place)
        YamlNode(kind, style, terminated_copy(tag), one_based(mark.line), one_based(mark.column));
  }

  YamlNode* scalar(const yaml_event_t& e) {
    YamlNode* scalar = node(YamlKind::kScalar, style_of(e.data.scalar.style),
                            chars(e.data.scalar.tag), e.start_mark);
    std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    scalar->data_ = copy(text).data();
    scalar->size_ = static_cast<std::uint32_t>(text.size());
    return scalar;
  }

  const YamlNode* anchored(const yaml_event_t& e) {
    std::string_view name = chars(e.data.alias.anchor);
    auto found = anchors_.find(std::string(name));
    if (found == anchors_.end()) {
      throw YamlError(one_based(e.start_mark.line), one_based(e.start_mark.column),
                      fmt::format("found undefined alias '{}'", name));
    }
    return found->second;
  }

  void open(const yaml_event_t& e, YamlKind kind, std::string_view tag, std::string_view anchor) {
    if (open_.size() >= kYamlNestingLimit) {
      throw YamlError(
          one_based(e.start_mark.line), one_based(e.start_mark.column),
          fmt::format("sequences and mappings nested more than {} deep", kYamlNestingLimit));
    }
    if (visiting_items()) begin_item();
    YamlNode* collection = node(kind, ScalarStyle::kPlain, tag, e.start_mark);
    // Attached and anchored before its children come, so that an alias
    // inside it can name it.
    add(collection, anchor);
    if (open_.empty()) streamed_root_ = kind == YamlKind::kSequence && anchor.empty();
    open_.push_back({collection, children_.size()});
  }

  const YamlNode* close() {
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
    children_.resize(done.first_child);
    return done.node;
  }

  void add(const YamlNode* added, std::string_view anchor) {
    // A later anchor of the same name replaces the earlier one.
    if (!anchor.empty()) {
      anchors_[std::string(anchor)] = added;
      item_anchored_ = true;
    }
    if (open_.empty()) {
      root_ = added;
    } else if (!visiting_items()) {
      children_.push_back(added);
    }
  }

  template <typename T>
  T* allocate(std::size_t count) {
    if (count == 0) return nullptr;
    // T is a pointer for the items of a sequence: room for `count` pointers.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* place = allocate<char>(text.size());
    std::memcpy(place, text.data(), text.size());
    return {place, text.size()};
  }

  const char* terminated_copy(std::string_view text) {
    if (text.empty()) return nullptr;
    char* place = allocate<char>(text.size() + 1);
    std::memcpy(place, text.data(), text.size());
    place[text.size()] = '\0';
    return place;
  }

  std::string_view text_;
  Parser parser_;
  const YamlItemVisitor* visit_;
  YamlDocument::Storage* storage_ = nullptr;
  std::pmr::memory_resource* persistent_ = nullptr;
  std::unique_ptr<YamlDocument::Scratch> scratch_ = std::make_unique<YamlDocument::Scratch>();
  bool streamed_root_ = false;  // the top node is a sequence without an anchor
  bool item_anchored_ = false;  // the item being built holds an anchor
  std::size_t items_ = 0;
  std::pmr::memory_resource* arena_ = nullptr;
  const YamlNode* root_ = nullptr;
  std::vector<OpenCollection> open_;
  std::vector<const YamlNode*> children_;
  std::unordered_map<std::string, const YamlNode*> anchors_;
};

YamlDocument read_yaml_document(std::string_view text) {
  return YamlDocumentBuilder(text, nullptr).build();
}

YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit) {
  return YamlDocumentBuilder(text, &visit).build();
}

}  // namespace tessilo
