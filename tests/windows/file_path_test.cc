// Mapping files whose paths are not ASCII: the program takes paths as UTF-8
// (converted from the wide command line) and must open them by their wide
// name, since the ANSI code page cannot spell most of them.
#include <gtest/gtest.h>

#include <string>

#include "mapping/command_table.h"
#include "tests/windows/windows_text.h"
#include "text/wide_text.h"

namespace tessilo::windows_test {
namespace {

TEST(FilePathTest, MappingFileWithNonAsciiPathOpens) {
  TempDirectory directory;
  // "Ünïcødé-マップ.yaml" in a folder whose name is not ASCII either.
  std::wstring file =
      directory.WriteFile(L"\u00dcn\u00efc\u00f8d\u00e9-\u30de\u30c3\u30d7.yaml",
                          "- {name: Play, status: noteon, channel: 1, data: 60, keys: space}\n");

  EntryIndex table;
  load_commands(utf8_from_wide(file), table);

  ASSERT_NE(table.filed(0x90), nullptr);
  ASSERT_EQ(table.filed(0x90)->records.size(), 1u);
  EXPECT_EQ(table.command(0x90, 0).name, "Play");
  EXPECT_EQ(table.command(0x90, 0).keys, std::vector<std::string>{"space"});
}

TEST(FilePathTest, MissingNonAsciiPathIsNamedInUtf8) {
  TempDirectory directory;
  std::string missing = utf8_from_wide(directory.path() + L"\\caf\u00e9.yaml");

  EntryIndex table;
  try {
    load_commands(missing, table);
    FAIL() << "no ConfigError for " << missing;
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()), "Config file not found: " + missing);
  }
}

}  // namespace
}  // namespace tessilo::windows_test
