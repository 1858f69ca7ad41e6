/*
 * Puts the loop driver where Wine loads it, then acts as the server end of the pipe that the
 * driver reads. InstallLoopDriver() has to run before the process under test looks for MIDI
 * devices. A MidiLoop creates its pipe on construction, so the name can go into that process's
 * environment; WaitConnected() then completes the connection, and Send() writes to it until
 * Close().
 */
#include "tests/windows/midi_loop.h"

#include <windows.h>

#include "tests/windows/tessilo_process.h"

namespace tessilo::windows_test {
namespace {

constexpr wchar_t DRIVER_FILE[] = L"winetessiloloop.drv";
constexpr wchar_t DRIVER_NAME[] = L"tessiloloop";  // Wine loads wine<name>.drv

// Reads the thread's last error, so call it before any other Windows call can replace that value.
std::string WithError(const std::string& what) {
  return what + " failed with error " + std::to_string(GetLastError());
}

}  // namespace

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string InstallLoopDriver() {
  wchar_t system[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  std::wstring source = ThisProgramFolder() + L"\\" + DRIVER_FILE;
  std::wstring target = std::wstring(system, length) + L"\\" + DRIVER_FILE;
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return WithError("CopyFileW");
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return WithError("RegCreateKeyExW");
  }
  // The size is in bytes and includes the terminating null, as REG_SZ data requires: 12 wide
  // characters, 24 bytes.
  LONG set = RegSetValueExW(key, L"Audio", 0, REG_SZ, reinterpret_cast<const BYTE*>(DRIVER_NAME),
                            sizeof DRIVER_NAME);
  RegCloseKey(key);
  return set == ERROR_SUCCESS ? "" : "RegSetValueExW failed with error " + std::to_string(set);
}

MidiLoop::MidiLoop()
    : name_(L"\\\\.\\pipe\\tessilo-midi-loop-" + std::to_wstring(GetCurrentProcessId())) {
  HANDLE pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    problem_ = WithError("CreateNamedPipeW");
    return;
  }
  pipe_ = pipe;
  connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

MidiLoop::~MidiLoop() {
  Close();
  if (connected_ != nullptr) CloseHandle(connected_);
}

std::pair<std::wstring, std::wstring> MidiLoop::EnvironmentVariable() const {
  return {L"TESSILO_MIDI_LOOP_PIPE", name_};
}

bool MidiLoop::WaitConnected(std::chrono::milliseconds timeout) {
  if (pipe_ == nullptr) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = connected_;
  if (ConnectNamedPipe(pipe_, &overlapped)) return true;
  switch (GetLastError()) {
    // The driver may connect between the pipe's creation and this call; that is success, and the
    // event is not waited for.
    case ERROR_PIPE_CONNECTED:
      return true;
    case ERROR_IO_PENDING:
      break;
    default:
      return false;
  }
  if (WaitForSingleObject(connected_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    return true;
  }
  // The pending operation still refers to the local OVERLAPPED, so wait for the cancellation to
  // finish before returning.
  CancelIo(pipe_);
  DWORD ignored = 0;
  GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
  return false;
}

bool MidiLoop::Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  if (pipe_ == nullptr) return false;
  // Send(0x90, 60, 100) gives 0x643C90, with the status in the lowest byte.
  DWORD packed = status | (data1 << 8) | (data2 << 16);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  BOOL ok = WriteFile(pipe_, &packed, sizeof packed, nullptr, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING;
  ok = ok && GetOverlappedResult(pipe_, &overlapped, &written, TRUE) && written == sizeof packed;
  CloseHandle(overlapped.hEvent);
  return ok;
}

void MidiLoop::Close() {
  if (pipe_ == nullptr) return;
  // Waits until the driver has read everything written, since disconnecting discards unread bytes.
  FlushFileBuffers(pipe_);
  DisconnectNamedPipe(pipe_);
  CloseHandle(pipe_);
  // Makes a second Close(), such as the destructor's, do nothing.
  pipe_ = nullptr;
}

}  // namespace tessilo::windows_test
