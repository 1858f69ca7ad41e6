#include "mapping/yaml/yaml_document.h"

#include <fmt/format.h>

#include "mapping/yaml/yaml_stream.h"
#include "mapping/yaml/yaml_tree.h"

namespace tessilo {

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

// The first document as one tree.
class WholeTree final : public YamlEventSink {
 public:
  WholeTree(std::pmr::memory_resource& arena, std::uint64_t alias_limit)
      : tree_(arena, alias_limit) {}

  void take(const yaml_event_s& event) override {
    if (const YamlNode* top = tree_.take(event)) root_ = top;
  }
  const YamlNode* root() const override { return root_; }

 private:
  YamlTreeBuilder tree_;
  const YamlNode* root_ = nullptr;
};

}  // namespace

YamlDocument read_yaml_document(std::string_view text) {
  return read_yaml_document(text, alias_expansion_limit(text.size()));
}

YamlDocument read_yaml_document(std::string_view text, std::uint64_t alias_limit) {
  YamlStream stream(text);
  WholeTree tree(stream.arena(), alias_limit);
  return stream.read(tree);
}

}  // namespace tessilo
