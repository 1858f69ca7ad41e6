/*
 * Parses the mapping text and checks its shape around the calls to the visitor. parsed() runs the
 * stream to its end, visiting the entries of an unanchored top-level sequence on the way, and
 * turns parser failures into errors that name the file. for_each_entry() then judges the root that
 * comes back, so a second document is refused only after entries of the first may have been
 * visited.
 */
#include "mapping/mapping_document.h"

#include <fmt/format.h>

#include "mapping/config_error.h"
#include "mapping/yaml/yaml_value.h"

namespace tessilo {
namespace {

YamlDocument parsed(const std::string& filename, std::string_view text,
                    const YamlItemVisitor& visit) {
  try {
    YamlDocument document = read_yaml_items(text, visit);
    if (document.document_count() > 1) {
      throw ConfigError(fmt::format(
          "Could not parse config file {}: it holds {} YAML documents; a mapping file holds one",
          filename, document.document_count()));
    }
    return document;
  } catch (const YamlError& e) {
    throw parse_error(filename, e.line(), e.column(), e.problem());
  }
}

}  // namespace

void for_each_entry(const std::string& filename, std::string_view text,
                    const YamlItemVisitor& visit) {
  const YamlDocument document = parsed(filename, text, visit);
  if (!document.root()) return;  // no document: no entries
  const YamlNode& top = *document.root();
  switch (kind_of(top)) {
    case ValueKind::kNull:
      return;  // an empty document: no entries
    // A sequence streamed during the parse comes back with no items, so the loop below visits no
    // entry twice.
    case ValueKind::kSequence:
      break;
    default:
      throw ConfigError(fmt::format(
          "Invalid configuration in {}: the top level must be a sequence of entries, not {}",
          filename, describe(kind_of(top))));
  }
  // A sequence with an anchor of its own was read whole: its entries are here.
  for (std::size_t i = 0; i < top.items().size(); ++i) visit(*top.items()[i], i + 1);
}

}  // namespace tessilo
