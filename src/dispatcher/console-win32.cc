/*
 * Turns console control events into a flag and an event that the rest of the program can poll or
 * wait on. The handler runs on another thread, so the flag is atomic, and both are shared by the
 * whole process. An InterruptCatcher must be alive for either to be set; its constructor clears
 * what an earlier one left.
 */
#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>

#include <atomic>
#include <iostream>

#include "dispatcher/console.h"

namespace tessilo::console {
namespace {

std::atomic<bool> g_interrupted{false};
HANDLE g_interrupt_event = nullptr;

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // The flag is set before the event, so a waiter that the event wakes finds interrupted()
      // true.
      g_interrupted.store(true);
      if (g_interrupt_event) SetEvent(g_interrupt_event);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string to_utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating null: "é" gives 3 and a string of 2 bytes, an empty text gives
  // 1, a failure 0.
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void prepare_output() { SetConsoleOutputCP(CP_UTF8); }

InterruptCatcher::InterruptCatcher() {
  g_interrupted.store(false);
  // Manual reset: once signalled it stays so, and each later wait returns at once.
  g_interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (g_interrupt_event) CloseHandle(g_interrupt_event);
  g_interrupt_event = nullptr;
}

bool interrupted() { return g_interrupted.load(); }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  if (g_interrupt_event) {
    WaitForSingleObject(g_interrupt_event, static_cast<DWORD>(timeout.count()));
  } else {
    // Without the event nothing cuts the sleep short; an interrupt shows only after the full
    // timeout.
    Sleep(static_cast<DWORD>(timeout.count()));
  }
  return interrupted();
}

std::optional<std::string> read_line() {
  // Control-C ends a pending console read; the handler has set the flag by then.
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  // A last line without a line end still counts, since getline fails only when it extracts
  // nothing.
  if (!got || interrupted()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessilo::console
