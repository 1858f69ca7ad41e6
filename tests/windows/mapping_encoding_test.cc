// Mapping files saved in the ANSI code page, as Notepad and older editors
// save them: they load, decoded into UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "mapping/command_table.h"
#include "tests/windows/windows_text.h"
#include "text/wide_text.h"

namespace tessilo::windows_test {
namespace {

TEST(MappingEncodingTest, FileInTheAnsiCodePageLoads) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  TempDirectory directory;
  // "Café" and "€" in Windows-1252: 0xE9 and 0x80, which are no UTF-8.
  std::wstring file = directory.WriteFile(
      L"ansi.yaml", "- {name: Caf\xE9, description: 5 \x80, status: noteon, data: 60, keys: a}\n");

  EntryIndex table;
  load_commands(utf8_from_wide(file), table);

  ASSERT_NE(table.filed(0x90), nullptr);
  EXPECT_EQ(table.command(0x90, 0).name, "Caf\u00e9");
  EXPECT_EQ(table.command(0x90, 0).description, "5 \u20ac");
}

TEST(MappingEncodingTest, Utf8AndUtf16FilesAreReadAsSuch) {
  TempDirectory directory;
  std::wstring utf8 =
      directory.WriteFile(L"utf8.yaml", "- {name: Caf\u00e9, status: noteon, keys: a}\n");
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string_view("- {name: Tab, status: noteon, keys: a}\n")) utf16 += {c, '\0'};
  std::wstring wide = directory.WriteFile(L"utf16.yaml", utf16);

  EntryIndex table;
  load_commands(utf8_from_wide(utf8), table);
  load_commands(utf8_from_wide(wide), table);

  ASSERT_EQ(table.filed(0x90)->records.size(), 2u);
  EXPECT_EQ(table.command(0x90, 0).name, "Caf\u00e9");
  EXPECT_EQ(table.command(0x90, 1).name, "Tab");
}

}  // namespace
}  // namespace tessilo::windows_test
