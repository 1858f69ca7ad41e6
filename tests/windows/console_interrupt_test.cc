// Control-C reaches the program through the console's control handler. The
// test process gets a console of its own and sends the event to itself; the
// default handler would end the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "console/console.h"
#include "tests/windows/test_console.h"

namespace tessilo {
namespace {

using windows_test::AttachOwnConsole;

TEST(ConsoleInterruptTest, ControlCMarksInterruptedAndEndsTheWaitEarly) {
  ASSERT_TRUE(AttachOwnConsole());
  console::InterruptCatcher catcher;
  EXPECT_FALSE(console::interrupted());

  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      << "GenerateConsoleCtrlEvent failed with error " << GetLastError();
  // The handler runs on a thread that the system starts; the wait must end
  // when it has run, long before its timeout.
  constexpr auto kTimeout = std::chrono::seconds(60);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(console::wait_for_interrupt(std::chrono::milliseconds(kTimeout)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTimeout / 2);
  EXPECT_TRUE(console::interrupted());
}

TEST(ConsoleInterruptTest, NewCatcherStartsUninterrupted) {
  ASSERT_TRUE(AttachOwnConsole());
  {
    console::InterruptCatcher catcher;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_TRUE(console::wait_for_interrupt(std::chrono::seconds(60)));
  }
  console::InterruptCatcher catcher;
  EXPECT_FALSE(console::interrupted());
  EXPECT_FALSE(console::wait_for_interrupt(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace tessilo
