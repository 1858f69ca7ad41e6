/*
 * Drives libyaml's pull parser over a text and forwards the first document's events to a sink.
 * Parser and Event own libyaml's C structures, so these are released even when the sink or a parse
 * error throws. The loop goes on to the end of the stream after the first document, so that later
 * documents are counted and their errors still surface. The root is taken from the sink last, and
 * the document is then moved out.
 */
#include "mapping/yaml/yaml_stream.h"

#include <fmt/format.h>
#include <yaml.h>

#include <cstring>
#include <new>
#include <string>

#include "text/utf8.h"

namespace tessilo {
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
  // Zeroed so that the destructor has a valid empty event to delete even if parsing fails before
  // filling it.
  Event() { std::memset(&event_, 0, sizeof event_); }
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t* get() { return &event_; }

 private:
  yaml_event_t event_;
};

// Returns the error for the caller to throw, except for exhausted memory, which is thrown from
// here as std::bad_alloc.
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

YamlStream::YamlStream(std::string_view text) : text_(text) {}

YamlDocument YamlStream::read(YamlEventSink& sink) {
  Parser parser(text_);
  for (;;) {
    Event event;
    if (!yaml_parser_parse(parser.get(), event.get())) throw parse_error(*parser.get(), text_);
    const yaml_event_t& e = *event.get();
    if (e.type == YAML_STREAM_END_EVENT) break;
    if (e.type == YAML_DOCUMENT_START_EVENT) ++document_.document_count_;
    // The count is 0 at the stream's start and 1 from the first document's start to its end, so
    // the sink sees neither the stream's start nor later documents.
    if (document_.document_count_ == 1) sink.take(e);
  }
  document_.root_ = sink.root();
  return std::move(document_);
}

}  // namespace tessilo
