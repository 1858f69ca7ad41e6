// The console on Windows.
//
// Control-C, Ctrl-Break and the console closing come through the console's
// control handler. The end of the session does not: a process that has loaded
// user32.dll, as this program has (SendInput), gets no console event at
// logoff or shutdown; Windows sends WM_QUERYENDSESSION and WM_ENDSESSION to
// its top-level windows instead. So from construction to destruction the
// InterruptCatcher keeps a hidden top-level window, on a thread of its own
// that is the program's one thread of window messages (hooks of window events
// installed there report there, and are removed there: run_on_message_thread);
// it agrees to the end, and takes WM_ENDSESSION as the console's closing.
// Either way Windows ends the process as soon as the handler (of the console
// event, or of WM_ENDSESSION) returns, and at the latest a few seconds later;
// the handler waits until the catcher is destroyed, so that the program has
// that time to finish. Destroyed then, the catcher leaves the handlers and the
// window as they are, for the process is ending; otherwise it ends the window
// and its thread and removes the handler.
#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "console/console.h"
#include "text/wide_text.h"

namespace tessilo::console {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_closing{false};
HANDLE g_interrupt_event = nullptr;
// Set when the catcher goes: a handler of the console closing or of the
// session ending may then return.
HANDLE g_finished_event = nullptr;
// Windows ends the process at the latest five seconds after a close event;
// the handler returns a little before.
constexpr DWORD CLOSE_GRACE = 4500;
// The thread of the window that hears of the session's end, and the window.
HANDLE g_window_thread = nullptr;
HWND g_window = nullptr;
// Posted to the window by the catcher's destructor: the window and its
// thread end.
constexpr UINT END_WINDOW_THREAD = WM_APP;
// Sent to the window with a task to run (LPARAM: a std::function<void()>*).
constexpr UINT RUN_TASK = WM_APP + 1;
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

// The console closing or the session ending: Windows ends the process as
// soon as the caller returns, and at the latest a few seconds after the
// event. Returns once the program is done, or just before those seconds end.
void end_before_the_process() {
  g_closing.store(true);
  interrupt();
  if (g_finished_event) WaitForSingleObject(g_finished_event, CLOSE_GRACE);
}

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    // Only a process without user32.dll gets these two; the window below
    // takes the end of the session for this one.
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_before_the_process();
      return TRUE;
    default:
      return FALSE;
  }
}

// At logoff and shutdown, Windows sends no console event to a process that
// has loaded user32.dll (SendInput is there): it asks the process's top-level
// windows whether the session may end (WM_QUERYENDSESSION), tells them that
// it ends (WM_ENDSESSION), and may end the process as soon as they have
// answered. A hidden top-level window hears them; a message-only window
// (HWND_MESSAGE) would not, since it gets no broadcasts.
LRESULT CALLBACK on_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // FALSE: the end was called off.
      if (wparam) end_before_the_process();
      return 0;
    case WM_CLOSE:
      // How `taskkill` without /F asks a process to end: as Control-C does.
      // Only the catcher ends the window, which must serve the whole end.
      interrupt();
      return 0;
    case END_WINDOW_THREAD:
      DestroyWindow(window);
      return 0;
    case RUN_TASK:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

const wchar_t* window_class() {
  static const wchar_t* const name = [] {
    static constexpr wchar_t kName[] = L"tessilo session end";
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_window_message;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kName;
    RegisterClassW(&window_class);
    return kName;
  }();
  return name;
}

// The program's one thread with Windows messages: it makes the window, sets
// `ready` (g_window is nullptr if no window could be made) and answers the
// window's messages until the window is destroyed.
DWORD WINAPI run_window_thread(void* ready) {
  g_window = CreateWindowExW(0, window_class(), L"tessilo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  const bool made = g_window != nullptr;
  SetEvent(static_cast<HANDLE>(ready));
  if (!made) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

// Returns once the window is there, so that the end of the session reaches
// the program from its first message on.
void start_window_thread() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready) return;
  g_window_thread = CreateThread(nullptr, 0, run_window_thread, ready, 0, nullptr);
  if (g_window_thread) WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

void end_window_thread() {
  if (!g_window_thread) return;
  if (g_window) PostMessageW(g_window, END_WINDOW_THREAD, 0, 0);
  WaitForSingleObject(g_window_thread, INFINITE);
  CloseHandle(g_window_thread);
  g_window_thread = nullptr;
  g_window = nullptr;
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

void open_missing_standard_streams() {}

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
  start_window_thread();
}

InterruptCatcher::~InterruptCatcher() {
  if (g_finished_event) SetEvent(g_finished_event);
  // A handler of the console closing or of the session ending that is
  // waiting returns now and Windows ends the process; the events and the
  // window thread stay for it.
  if (g_closing.load()) return;
  end_window_thread();
  SetConsoleCtrlHandler(on_console_event, FALSE);
  for (HANDLE* event : {&g_interrupt_event, &g_finished_event}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

int interrupt_count() { return g_interrupts.load(); }

bool interrupted() { return interrupt_count() > 0; }

bool run_on_message_thread(const std::function<void()>& task) {
  if (!g_window) return false;
  if (GetCurrentThreadId() == GetThreadId(g_window_thread)) {
    task();
    return true;
  }
  // SendMessage from another thread waits until the window's thread has
  // handled the message.
  SendMessageW(g_window, RUN_TASK, 0, reinterpret_cast<LPARAM>(&task));
  return true;
}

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
