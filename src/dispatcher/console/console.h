// The console as the program meets it: its arguments, Control-C, and answers
// typed at a prompt. One implementation per platform (console-posix.cc,
// console-win32.cc).
#ifndef TESSILO_DISPATCHER_CONSOLE_CONSOLE_H_
#define TESSILO_DISPATCHER_CONSOLE_CONSOLE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessilo::console {

// The command line without the program's name, as UTF-8 (on Windows from the
// wide command line, so that non-ASCII paths survive).
std::vector<std::string> arguments(int argc, char** argv);

// Opens the missing standard streams 0, 1 and 2 on the null device, so that no
// file or socket takes their numbers (POSIX; nothing elsewhere). Call first.
void open_missing_standard_streams();

// Makes the console show the program's UTF-8 output as such (Windows).
void prepare_output();

// While it lives, turns the requests to end (Control-C; SIGTERM and SIGHUP, or
// Ctrl-Break, the console closing and the session ending) into interrupts, and
// a write to a closed pipe into a failed write. Make it on the main thread
// before any other thread starts; the previous handling comes back after it.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// Returns the number of interrupts since the catcher was made.
int interrupt_count();

// Runs `task` on the catcher's thread of window messages and returns once it
// ran. Returns false, without running it, where there is no such thread
// (elsewhere than on Windows, or without a catcher).
bool run_on_message_thread(const std::function<void()>& task);

// Returns true if an interrupt came since the catcher was made.
bool interrupted();

// Returns true if the console is closing or the session ending, so that the
// process has only seconds left (Windows; never elsewhere).
bool closing();

// Sleeps up to `timeout`. Returns true, early, once interrupted.
bool wait_for_interrupt(std::chrono::milliseconds timeout);

// Reads one line from standard input, without its line end. Returns nothing
// at the end of input or on Control-C.
std::optional<std::string> read_line();

// Writes `line` and a line end on standard error in one write that does not
// wait (dropped when it would block), past the logger. Any thread.
void write_now(std::string_view line);

}  // namespace tessilo::console

#endif  // TESSILO_DISPATCHER_CONSOLE_CONSOLE_H_
