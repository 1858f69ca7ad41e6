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

// The command line without the program's name, as UTF-8 text. On Windows it
// is read from the wide command line, so non-ASCII paths survive.
std::vector<std::string> arguments(int argc, char** argv);

// Opens each of the standard streams 0, 1 and 2 that the program was started
// without on the null device, so that the first file or socket that the
// program opens does not take its number, and log lines, the blank line at
// the end or a read of the port's answer do not go to that file or socket
// (POSIX systems; nothing elsewhere). Called first, before anything opens.
void open_missing_standard_streams();

// Makes the console show the program's UTF-8 output as such (Windows).
void prepare_output();

// Takes the requests to end for the life of the object: Control-C, and on
// POSIX systems SIGTERM (with which service managers stop a program) and
// SIGHUP (the terminal went away), on Windows Ctrl-Break, the console
// closing (its window closed) and the end of the user's session (logoff,
// shutdown). Instead of ending the process they count as interrupts. On POSIX
// systems the three signals are blocked from the catcher's start in the
// thread that makes it and in every thread started after it, which inherit
// the mask, so make it on the main thread before any other thread starts;
// they are taken there, by wait_for_interrupt(), read_line() and
// interrupt_count(), so that no library's thread is interrupted. While it is
// installed, a write to a closed pipe fails instead of ending the process
// (SIGPIPE is ignored), so that the program can still release what it holds.
// The previous dispositions come back on destruction.
//
// On Windows, Control-C, Ctrl-Break and the console closing come through the
// console's control handler. The end of the session does not: a process that
// has loaded user32.dll, as this program has (SendInput), gets no console
// event at logoff or shutdown; Windows sends WM_QUERYENDSESSION and
// WM_ENDSESSION to its top-level windows instead. So from construction to
// destruction the object keeps a hidden top-level window, on a thread of its
// own that is the program's one thread of window messages; it agrees to the
// end, and takes WM_ENDSESSION as the console's closing. Either way Windows
// ends the process as soon as the handler (of the console event, or of
// WM_ENDSESSION) returns, and at the latest a few seconds later; the handler
// waits until this object is destroyed, so that the program has that time to
// finish. Destroyed then, the object leaves the handlers and the window as
// they are, for the process is ending; otherwise it ends the window and its
// thread and removes the handler.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// The number of interrupts since the catcher was installed.
int interrupt_count();

// Runs `task` on the thread of window messages that the catcher keeps
// (Windows: hooks of window events installed there report there, and are
// removed there) and returns once it has run. False, without running it,
// where there is no such thread: elsewhere than on Windows, or without a
// catcher.
bool run_on_message_thread(const std::function<void()>& task);

// Whether an interrupt came since the catcher was installed.
bool interrupted();

// Whether the console is closing or the user's session ending: the process
// has only a few seconds left (Windows; never elsewhere).
bool closing();

// Sleeps up to `timeout`; returns early, with true, once interrupted.
bool wait_for_interrupt(std::chrono::milliseconds timeout);

// One line typed on standard input, without its line end; nothing at the end
// of input or on Control-C.
std::optional<std::string> read_line();

// Writes `line` and a line end on standard error in one write that does not
// wait: dropped when standard error would block (a pipe that nobody reads).
// Bypasses the logger and its lock; any thread.
void write_now(std::string_view line);

}  // namespace tessilo::console

#endif  // TESSILO_DISPATCHER_CONSOLE_CONSOLE_H_
