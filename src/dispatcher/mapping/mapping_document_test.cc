/*
 * Checks which entries reach the visitor, in what order, and how refused texts are worded. read()
 * runs for_each_entry() on a text in memory and gathers the entries as strings beside the error
 * message, so each test compares plain values. No file is opened: the file name serves only the
 * messages.
 */
#include "mapping/mapping_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapping/config_error.h"
#include "mapping/yaml/yaml_value.h"

namespace tessilo {
namespace {

// What the mapping file "mapping.yaml" with `text` hands over, one
// "position entry" each, and the ConfigError's message (empty when none).
struct Read {
  std::vector<std::string> entries;
  std::string error;
};

Read read(std::string_view text) {
  Read out;
  try {
    // Written out as text inside the visitor, since a streamed entry's nodes may be reused once it
    // returns.
    for_each_entry("mapping.yaml", text, [&](const YamlNode& entry, std::size_t position) {
      out.entries.push_back(std::to_string(position) + " " + bracketed(entry));
    });
  } catch (const ConfigError& e) {
    out.error = e.what();
  }
  return out;
}

TEST(MappingDocument, HandsOverEachEntryInFileOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  };
  // In the second case the first entry's anchor must keep its nodes alive for the alias; in the
  // third the sequence contains itself, and the inner mention is shown as [...].
  for (const Case& c : std::vector<Case>{
           {"- {keys: a}\n- [b, c]\n", {"1 {'keys': 'a'}", "2 ['b', 'c']"}},
           {"- &k {keys: a}\n- *k\n", {"1 {'keys': 'a'}", "2 {'keys': 'a'}"}},
           // Read whole, as its items could name it, and handed over after.
           {"&top [{keys: a}, *top]\n", {"1 {'keys': 'a'}", "2 [{'keys': 'a'}, [...]]"}},
       }) {
    Read got = read(c.text);
    EXPECT_EQ(got.entries, c.entries) << c.text;
  }
}

TEST(MappingDocument, RejectsWhatIsNotOneSequenceOfEntries) {
  Read mapping = read("name: Play\nkeys: space\n");
  EXPECT_TRUE(mapping.error.ends_with("the top level must be a sequence of entries, not a mapping"))
      << mapping.error;
  Read scalar = read("hello");
  EXPECT_TRUE(scalar.error.ends_with("not text")) << scalar.error;
  // A bare --- at the end opens a document too, so both texts count two.
  for (const char* two : {"- {keys: a}\n---\n- {keys: b}\n", "- {keys: a}\n---\n"}) {
    Read loaded = read(two);
    EXPECT_TRUE(loaded.error.ends_with("it holds 2 YAML documents; a mapping file holds one"))
        << loaded.error;
  }
  Read three = read("- {keys: a}\n--- x\n--- y\n");
  EXPECT_TRUE(three.error.ends_with("it holds 3 YAML documents; a mapping file holds one"))
      << three.error;
}

TEST(MappingDocument, ControlCharactersAreRefusedWhereTheyStand) {
  // The length is given because a plain C string would end at the NUL. Eleven characters stand
  // before it, hence column 12.
  Read loaded = read(std::string("- {name: \"A\0B\", keys: a}\n", 25));
  EXPECT_EQ(loaded.error,
            "Could not parse config file mapping.yaml: "
            "error at line 1, column 12: control "
            "characters are not allowed (U+0000)");
}

}  // namespace
}  // namespace tessilo
