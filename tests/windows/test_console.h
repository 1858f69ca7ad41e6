// A console for test programs that send themselves console events. Wine
// starts a program from a Unix shell without one.
#ifndef TESSILO_TESTS_WINDOWS_TEST_CONSOLE_H_
#define TESSILO_TESTS_WINDOWS_TEST_CONSOLE_H_

#include <gtest/gtest.h>

namespace tessilo::windows_test {

// Gives the process a console of its own, once per process (Wine refuses
// console events after a console has been freed and allocated again). The
// standard handles that the test runner writes to are kept. Child processes
// started without a console of their own share it.
::testing::AssertionResult AttachOwnConsole();

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_TEST_CONSOLE_H_
