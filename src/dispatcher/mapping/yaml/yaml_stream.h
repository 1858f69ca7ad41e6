// A YAML stream parsed by libyaml's event parser into a YamlDocument: the
// events of the first document go to a sink, which builds its nodes; the
// other documents are parsed to the end of the stream and counted.
#ifndef TESSILO_DISPATCHER_MAPPING_YAML_YAML_STREAM_H_
#define TESSILO_DISPATCHER_MAPPING_YAML_YAML_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string_view>

#include "mapping/yaml/yaml_document.h"

struct yaml_event_s;  // libyaml's event

namespace tessilo {

// Builds the nodes of a stream's first document from its events.
class YamlEventSink {
 public:
  // The next event of the first document, in stream order; the events
  // without a node (the document's start and end) come too.
  virtual void take(const yaml_event_s& event) = 0;
  // The first document's top node once it is complete; nullptr until then.
  virtual const YamlNode* root() const = 0;

 protected:
  ~YamlEventSink() = default;
};

// One reading of a stream into a document.
class YamlStream {
 public:
  // `text` is UTF-8 or, after a byte-order mark, UTF-16; it must outlive the
  // reading, not the document.
  explicit YamlStream(std::string_view text);

  // The arena of the nodes that stay with the document.
  std::pmr::memory_resource& arena() { return *document_.arena_; }
  // Makes `arena`, from which nodes that stay came, live as long as the
  // document. At most one.
  void keep(std::unique_ptr<std::pmr::memory_resource> arena) {
    document_.kept_ = std::move(arena);
  }

  // Parses the whole stream, hands the first document's events to `sink`,
  // and returns the document with the sink's root. Throws YamlError at the
  // first problem anywhere in the stream. Once only.
  YamlDocument read(YamlEventSink& sink);

 private:
  std::string_view text_;
  YamlDocument document_;
};

// libyaml counts lines and columns from 0, people from 1.
inline std::uint32_t one_based(std::size_t n) { return static_cast<std::uint32_t>(n + 1); }

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_STREAM_H_
