// For the tests of the YAML reader: a compact form of a tree, scalars as
// 'text'/style<tag>, collections in brackets; enough to tell what the reader
// built. A collection that holds itself has no such form.
#ifndef TESSILO_TESTS_YAML_SHAPE_H_
#define TESSILO_TESTS_YAML_SHAPE_H_

#include <string>

#include "mapping/yaml/yaml_document.h"

namespace tessilo::testing {

inline std::string shape(const YamlNode& node) {
  if (node.is_scalar()) {
    std::string out = "'" + std::string(node.text()) + "'";
    if (node.style() != ScalarStyle::kPlain) out += "/" + std::to_string(int(node.style()));
    if (!node.tag().empty()) out += "<" + std::string(node.tag()) + ">";
    return out;
  }
  std::string out = node.is_sequence() ? "[" : "{";
  if (!node.tag().empty()) out += "<" + std::string(node.tag()) + ">";
  bool first = true;
  for (const YamlNode* item : node.items()) {
    out += (first ? "" : " ") + shape(*item);
    first = false;
  }
  for (const YamlMember& member : node.members()) {
    out += (first ? "" : " ") + shape(*member.key) + ":" + shape(*member.value);
    first = false;
  }
  return out + (node.is_sequence() ? "]" : "}");
}

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_YAML_SHAPE_H_
