// A YAML document read, over libyaml's event parser, into a tree of sequences,
// mappings and scalars (or the items of its top-level sequence one at a time)
// that keeps each scalar's text, style and tag as written and each node's
// position; it resolves no schema.
//
// An alias is the node of its anchor, shared by every place that names it: a
// node can appear many times, and a collection can hold itself. Code that
// walks the tree must expect a graph with cycles.
#ifndef TESSILO_DISPATCHER_MAPPING_YAML_YAML_DOCUMENT_H_
#define TESSILO_DISPATCHER_MAPPING_YAML_YAML_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessilo {

enum class YamlKind : std::uint8_t { kScalar, kSequence, kMapping };

// How a scalar was written; collections are kPlain.
enum class ScalarStyle : std::uint8_t { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

class YamlNode;

// A member of a mapping, in file order; repeated keys are all kept.
struct YamlMember {
  const YamlNode* key;
  const YamlNode* value;
};

// A node of a document. Nodes belong to their YamlDocument and live as long
// as it does.
class YamlNode {
 public:
  YamlKind kind() const { return kind_; }
  bool is_scalar() const { return kind_ == YamlKind::kScalar; }
  bool is_sequence() const { return kind_ == YamlKind::kSequence; }
  bool is_mapping() const { return kind_ == YamlKind::kMapping; }

  // A scalar's text, escapes and folding applied; empty for a collection.
  std::string_view text() const {
    return is_scalar() ? std::string_view(static_cast<const char*>(data_), size_) : "";
  }
  ScalarStyle style() const { return style_; }
  // The tag as written, with a handle expanded ("!!str" is
  // "tag:yaml.org,2002:str", a lone "!" stays "!"); empty when there is none.
  std::string_view tag() const { return tag_ ? std::string_view(tag_) : std::string_view(); }

  // The number of items of a sequence or members of a mapping; 0 for a scalar.
  std::size_t size() const { return is_scalar() ? 0 : size_; }
  // A sequence's items in file order; empty for other nodes.
  std::span<const YamlNode* const> items() const {
    if (!is_sequence()) return {};
    return {static_cast<const YamlNode* const*>(data_), size_};
  }
  // A mapping's members in file order; empty for other nodes.
  std::span<const YamlMember> members() const {
    if (!is_mapping()) return {};
    return {static_cast<const YamlMember*>(data_), size_};
  }

  // Where the node starts in the text, counted from 1; the column counts
  // characters, not bytes. An alias's node keeps the anchor's position.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

 private:
  friend class YamlTreeBuilder;

  YamlNode(YamlKind kind, ScalarStyle style, const char* tag, std::uint32_t line,
           std::uint32_t column)
      : kind_(kind), style_(style), line_(line), column_(column), tag_(tag) {}

  YamlKind kind_;
  ScalarStyle style_;
  std::uint32_t line_;
  std::uint32_t column_;
  std::uint32_t size_ = 0;
  const void* data_ = nullptr;  // the text, the items or the members
  const char* tag_;             // null-terminated; nullptr when there is none
};

// Takes the items of a top-level sequence one at a time; `position` counts
// from 1.
using YamlItemVisitor = std::function<void(const YamlNode& item, std::size_t position)>;

// The first document of a YAML stream, and how many documents the stream
// holds. Movable; nodes keep their addresses when it moves.
class YamlDocument {
 public:
  YamlDocument(YamlDocument&&) noexcept;
  YamlDocument& operator=(YamlDocument&&) noexcept;
  ~YamlDocument();

  // Returns the first document's top node; nullptr when the stream holds no
  // document (empty text, or only comments).
  const YamlNode* root() const { return root_; }
  // Returns the number of documents in the stream; only the first is read into
  // nodes, the others are only parsed.
  std::size_t document_count() const { return document_count_; }

 private:
  friend YamlDocument read_yaml_document(std::string_view text, std::uint64_t alias_limit);
  friend YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit);

  YamlDocument();

  // The nodes' memory, freed at once: their arena, and the one of streamed
  // items that stay because a later item may name them.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  std::unique_ptr<std::pmr::memory_resource> kept_;
  const YamlNode* root_ = nullptr;
  std::size_t document_count_ = 0;
};

// A text that is no well-formed YAML, or that nests deeper than
// YAML_NESTING_LIMIT. what() is "error at line N, column M: PROBLEM", with the
// problem in libyaml's words where libyaml found it.
class YamlError : public std::runtime_error {
 public:
  YamlError(std::uint32_t line, std::uint32_t column, const std::string& problem);

  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  const std::string& problem() const { return problem_; }

 private:
  std::uint32_t line_;
  std::uint32_t column_;
  std::string problem_;
};

// Sequences and mappings nested in one another deeper than this are refused.
// The tree is built without recursion; the limit keeps the cost of a
// pathological file bounded and its message clear.
inline constexpr std::size_t YAML_NESTING_LIMIT = 512;

// Reads the first document of `text` (UTF-8, or UTF-16 after a byte-order
// mark) and parses the rest of the stream to count its documents. Throws
// YamlError at the first problem anywhere in the stream, also for an
// undefined alias and for aliases that expand the document past
// `alias_limit` (by default 10 times the text's size, and at least 2^20).
YamlDocument read_yaml_document(std::string_view text);
YamlDocument read_yaml_document(std::string_view text, std::uint64_t alias_limit);

// As read_yaml_document(), but hands each item of a top-level sequence to
// `visit` once it is complete, while the rest is still parsed (an error further
// on still throws), so that a long sequence needs the memory of about one item.
// An item's nodes may go once `visit` returns, and the root keeps no items; a
// sequence with an anchor of its own is read whole.
YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_DOCUMENT_H_
