// The items of a document's top-level sequence, handed over one by one while
// the text is still being parsed, so that a long sequence needs the memory of
// about one item at a time.
#ifndef TESSILO_DISPATCHER_MAPPING_YAML_YAML_ITEMS_H_
#define TESSILO_DISPATCHER_MAPPING_YAML_YAML_ITEMS_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "mapping/yaml/yaml_document.h"

namespace tessilo {

// Takes the items of a top-level sequence one at a time; `position` counts
// from 1.
using YamlItemVisitor = std::function<void(const YamlNode& item, std::size_t position)>;

// As read_yaml_document(), but when the first document's top node is a
// sequence, each of its items goes to `visit` as soon as it is complete and
// does not stay in the tree (the returned root holds no items). The nodes of
// an item live only until `visit` returns, unless an anchor among them may
// be named by a later item; so a long sequence needs the memory of about one
// item at a time. `visit` runs while the stream is still being parsed: an
// error further on still makes the call throw. A top-level sequence with an
// anchor of its own, which its items could name, is read whole instead.
YamlDocument read_yaml_items(std::string_view text, const YamlItemVisitor& visit);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_YAML_YAML_ITEMS_H_
