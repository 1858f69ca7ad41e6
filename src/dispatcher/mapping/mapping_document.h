// The mapping file's text read as YAML: one document whose top level is a
// sequence of entries.
#ifndef TESSILO_DISPATCHER_MAPPING_MAPPING_DOCUMENT_H_
#define TESSILO_DISPATCHER_MAPPING_MAPPING_DOCUMENT_H_

#include <string>
#include <string_view>

#include "mapping/yaml/yaml_document.h"

namespace tessilo {

// Hands each entry of the top-level sequence of `text` (the mapping file
// `filename`, as read_mapping_file() gives it) to `visit`, in file order,
// with its position counted from 1. Most entries go over while the rest of
// the text is still being parsed and live only until `visit` returns (see
// read_yaml_items()); those of a sequence with an anchor of its own go over
// once it has been read whole. No document, or an empty one, holds no
// entries. Throws ConfigError, naming `filename`, for text that is no
// well-formed YAML (at its line and column), for more than one document, and
// for a top level that is not a sequence; a visited entry does not mean that
// the call will not throw.
void for_each_entry(const std::string& filename, std::string_view text,
                    const YamlItemVisitor& visit);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_MAPPING_DOCUMENT_H_
