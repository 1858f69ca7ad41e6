// The console as the program meets it: its arguments, Control-C, and answers
// typed at a prompt. One implementation per platform (console-posix.cc,
// console-win32.cc).
#ifndef TESSILO_DISPATCHER_CONSOLE_H_
#define TESSILO_DISPATCHER_CONSOLE_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessilo::console {

// The command line without the program's name, as UTF-8 text. On Windows it
// is read from the wide command line, so non-ASCII paths survive.
std::vector<std::string> arguments(int argc, char** argv);

// Makes the console show the program's UTF-8 output as such (Windows).
void prepare_output();

// Takes Control-C (and SIGTERM, with which service managers stop a program)
// for the life of the object: instead of ending the process they mark it as
// interrupted. The previous disposition comes back on destruction.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// Whether Control-C came since the catcher was installed.
bool interrupted();

// Sleeps up to `timeout`; returns early, with true, on Control-C.
bool wait_for_interrupt(std::chrono::milliseconds timeout);

// One line typed on standard input, without its line end; nothing at the end
// of input or on Control-C.
std::optional<std::string> read_line();

}  // namespace tessilo::console

#endif  // TESSILO_DISPATCHER_CONSOLE_H_
