#include "tests/windows/test_console.h"

#include <windows.h>

namespace tessilo::windows_test {

::testing::AssertionResult AttachOwnConsole() {
  static const DWORD error = [] {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    DWORD result = AllocConsole() ? 0 : GetLastError();
    // Wine shows the new console in a window of its own on the display, which
    // would take the foreground from the tests' focused windows.
    if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    return result;
  }();
  if (error == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "AllocConsole failed with error " << error;
}

}  // namespace tessilo::windows_test
