/*
 * Runs notepad as a child process and polls until the foreground window belongs to it, then raises
 * the foreground event by hand. If the start fails, process_ stays null, and the methods test that
 * first.
 */
#include "tests/windows/foreground_program.h"

#include <windows.h>

namespace tessilo::windows_test {

Notepad::Notepad() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write to its command line, so this is an array and not a literal.
  wchar_t command[] = L"notepad.exe";
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &started)) {
    process_ = started.hProcess;
    thread_ = started.hThread;
  }
}

Notepad::~Notepad() {
  if (!process_) return;
  TerminateProcess(process_, 0);
  WaitForSingleObject(process_, 30000);
  CloseHandle(thread_);
  CloseHandle(process_);
}

bool Notepad::TakesTheForeground() {
  if (!process_) return false;
  const DWORD id = GetProcessId(process_);
  // 200 tries 50 ms apart, about 10 seconds in all.
  for (int i = 0; i < 200; ++i) {
    DWORD owner = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &owner);
    if (owner == id) {
      RaiseForegroundEvent();
      return true;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(50);
  }
  return false;
}

void RaiseForegroundEvent() {
  NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, GetForegroundWindow(), OBJID_WINDOW, CHILDID_SELF);
}

}  // namespace tessilo::windows_test
