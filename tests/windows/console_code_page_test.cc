// tessilo.exe switches the console it shares to UTF-8 output while it runs;
// the console outlives it, so the code page must come back afterwards. Under
// Wine this needs an X display.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/windows/tessilo_process.h"
#include "tests/windows/test_console.h"

namespace tessilo::windows_test {
namespace {

TEST(ConsoleCodePageTest, ProgramLeavesTheConsoleCodePageAsItFoundIt) {
  ASSERT_TRUE(AttachOwnConsole());
  const UINT original = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(850))
      << "error " << GetLastError() << "; under Wine a console has code pages only on an X display";

  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"--help"}, {L"--no-such-option"}, {L"missing.yaml"}}) {
    ProcessResult run = RunTessilo(arguments);
    EXPECT_EQ(GetConsoleOutputCP(), 850u) << "after a run with status " << run.status;
  }
  SetConsoleOutputCP(original);
}

}  // namespace
}  // namespace tessilo::windows_test
