#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "console.h"
#include "wide_text.h"

namespace tessilo::console {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_closing{false};
HANDLE g_interrupt_event = nullptr;
// Set when the catcher goes: a console-close handler may then return.
HANDLE g_finished_event = nullptr;
// Windows ends the process at the latest five seconds after a close event;
// the handler returns a little before.
constexpr DWORD kCloseGrace = 4500;
// The thread blocked in read_line, if any.
std::atomic<HANDLE> g_reading_thread{nullptr};

// A real handle of the calling thread (GetCurrentThread gives a pseudo one),
// made once and kept for the life of the process.
HANDLE this_thread_handle() {
  thread_local HANDLE handle = [] {
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &duplicate,
                    THREAD_TERMINATE, FALSE, 0);
    return duplicate;
  }();
  return handle;
}

// Control-C ends a pending read of a console by itself, but not one of a pipe
// or a file. The read is cancelled until it has ended: a cancel that comes
// just before the reader enters ReadFile finds nothing to cancel.
void cancel_pending_read() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE reader = g_reading_thread.load();
    if (reader == nullptr) return;
    CancelSynchronousIo(reader);
    Sleep(10);
  }
}

void interrupt() {
  g_interrupts.fetch_add(1);
  if (g_interrupt_event) SetEvent(g_interrupt_event);
  cancel_pending_read();
}

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: not before the program is done.
      g_closing.store(true);
      interrupt();
      if (g_finished_event) WaitForSingleObject(g_finished_event, kCloseGrace);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

void prepare_output() {
  // The code page belongs to the console, which outlives the program: the
  // one it had comes back when the program ends.
  static const UINT previous_code_page = GetConsoleOutputCP();
  if (previous_code_page != 0 && previous_code_page != CP_UTF8) {
    std::atexit([] { SetConsoleOutputCP(previous_code_page); });
  }
  SetConsoleOutputCP(CP_UTF8);
  // The C runtime buffers stderr unless it is a console; redirected to a pipe
  // or a file, log lines would wait for the buffer to fill or the program to
  // end.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

InterruptCatcher::InterruptCatcher() {
  g_interrupts.store(0);
  g_closing.store(false);
  g_interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  if (g_finished_event) SetEvent(g_finished_event);
  // A close handler that is waiting returns now and Windows ends the
  // process; the events stay open for it.
  if (g_closing.load()) return;
  SetConsoleCtrlHandler(on_console_event, FALSE);
  for (HANDLE* event : {&g_interrupt_event, &g_finished_event}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

int interrupt_count() { return g_interrupts.load(); }

bool interrupted() { return interrupt_count() > 0; }

bool closing() { return g_closing.load(); }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  if (g_interrupt_event) {
    WaitForSingleObject(g_interrupt_event, static_cast<DWORD>(timeout.count()));
  } else {
    Sleep(static_cast<DWORD>(timeout.count()));
  }
  return interrupted();
}

std::optional<std::string> read_line() {
  g_reading_thread.store(this_thread_handle());
  std::string line;
  // Control-C ends the read (see cancel_pending_read); the flag is set by then.
  bool got = !interrupted() && static_cast<bool>(std::getline(std::cin, line));
  g_reading_thread.store(nullptr);
  if (!got || interrupted()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void write_now(std::string_view line) {
  // A synchronous write to a pipe cannot be told not to wait; only a console
  // and a file take the line, which they never hold up.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD type = error != nullptr && error != INVALID_HANDLE_VALUE ? GetFileType(error) : 0;
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK) return;
  std::string text(line);
  text += "\r\n";
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace tessilo::console
