/*
 * Runs tessilo.exe as a child process and collects what it prints. The constructor builds the
 * command line, environment and pipes, starts the child, then starts one reader thread for each
 * output pipe. Both threads append to the text buffers and count down open_streams_ under mutex_,
 * signalling changed_, and the waiting methods sleep on that signal. RunTessilo wraps start, wait
 * and result in one call and turns a failed start or a timeout into an exception.
 */
#include "tests/windows/tessilo_process.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tests/windows/windows_text.h"
#include "text/wide_text.h"

namespace tessilo::windows_test {
namespace {

std::wstring Quoted(const std::wstring& argument) {
  // An empty argument is quoted too, since a bare one would vanish from the command line: a b
  // becomes "a b", and an empty string becomes "".
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";  // the arguments of these tests hold no quotes
}

// This process's environment with `extra` added, as CreateProcessW takes it:
// NAME=value strings, each ended by a NUL, sorted by name, and one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = GetEnvironmentStringsW();
  // Each step skips one string and its NUL; the block ends at an empty string.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // Searching from index 1 splits "=C:=C:\dir" into the name "=C:" and the value "C:\dir".
    size_t equals = text.find(L'=', 1);  // names such as "=C:" begin with one
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(block);
  // Assigned after the inherited variables, so an extra value replaces one stored under the same
  // name.
  for (const auto& [name, value] : extra) variables[name] = value;
  std::wstring out;
  for (const auto& [name, value] : variables) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

std::wstring TessiloExe() {
  wchar_t directory[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return std::wstring(directory, length) + L"\\tessilo.exe";
}

std::wstring ThisProgramFolder() {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L"\\/"));
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TessiloProcess::TessiloProcess(const std::vector<std::wstring>& arguments,
                               const ProcessOptions& options) {
  std::wstring exe = TessiloExe();
  std::wstring command = Quoted(exe);
  for (const auto& argument : arguments) command += L" " + Quoted(argument);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_write = nullptr, err_write = nullptr, child_input = nullptr;
  CreatePipe(&out_, &out_write, &inheritable, 0);
  CreatePipe(&err_, &err_write, &inheritable, 0);
  // The child must not inherit this process's pipe ends. If it held the write end of its own
  // input, for instance, CloseInput() would never give it an end of file.
  SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
  if (options.input == StandardInput::kPipe) {
    CreatePipe(&child_input, &input_, &inheritable, 0);
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  } else {
    child_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring environment = EnvironmentBlock(options.extra_environment);
  PROCESS_INFORMATION process{};
  // The command line is passed as a writable buffer because CreateProcessW may modify it. Handle
  // inheritance has to be TRUE for the three standard handles to reach the child.
  BOOL created = CreateProcessW(
      exe.c_str(), command.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | (options.shares_console ? 0 : DETACHED_PROCESS),
      environment.data(),
      options.working_directory.empty() ? nullptr : options.working_directory.c_str(), &startup,
      &process);
  // Read before the CloseHandle calls, which may overwrite the last error.
  DWORD error = GetLastError();
  // The child has its own copies by now. While this process kept a write end open, the readers
  // would never see the pipe close.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(child_input);
  if (!created) {
    start_error_ = "could not start " + utf8_from_wide(exe) + ": error " + std::to_string(error);
    // No reader will run to count this down, so zero lets WaitForError return false at once.
    open_streams_ = 0;
    return;
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  process_id_ = process.dwProcessId;
  // Started only after process_ is set, because Read waits on that handle.
  out_reader_ = std::thread([this] { Read(out_, out_text_); });
  err_reader_ = std::thread([this] { Read(err_, err_text_); });
}

TessiloProcess::~TessiloProcess() {
  // A zero timeout only asks whether the child still runs. Ending it lets both readers finish, so
  // the joins below return; the handles are closed last because the readers use them until then.
  if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
  }
  CloseInput();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  for (HANDLE handle : {process_, out_, err_}) {
    if (handle != nullptr) CloseHandle(handle);
  }
}

// Reads only what the pipe holds, and ends once tessilo.exe has ended and the
// pipe is empty: a process that tessilo.exe started (Wine starts its desktop,
// explorer.exe, from the first program that needs it) may keep the pipe's
// write end open long after, and a read would then wait for good.
void TessiloProcess::Read(HANDLE pipe, std::string& into) {
  char buffer[4096];
  for (;;) {
    DWORD held = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr)) break;  // closed
    if (held == 0) {
      if (WaitForSingleObject(process_, 10) != WAIT_OBJECT_0) continue;
      // The child may have written between the first peek and its exit, so an empty pipe counts as
      // the end only when seen after the exit.
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) || held == 0) break;
    }
    DWORD got = 0;
    // Asking for no more than the pipe holds keeps the read from blocking. With 10000 bytes held,
    // successive reads take at most 4096, 4096 and 1808.
    if (!ReadFile(pipe, buffer, std::min<DWORD>(held, sizeof buffer), &got, nullptr) || got == 0) {
      break;
    }
    std::lock_guard lock(mutex_);
    into.append(WithoutCarriageReturns(std::string(buffer, got)));
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  --open_streams_;
  changed_.notify_all();
}

void TessiloProcess::WriteInput(std::string_view text) {
  DWORD written = 0;
  if (input_ != nullptr) {
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

void TessiloProcess::CloseInput() {
  if (input_ != nullptr) CloseHandle(input_);
  input_ = nullptr;
}

bool TessiloProcess::WaitForError(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also ends when both streams have, so the text is searched once more to tell a match
  // from an exit.
  return changed_.wait_for(lock, timeout, [&] {
    return err_text_.find(text) != std::string::npos || open_streams_ == 0;
  }) && err_text_.find(text) != std::string::npos;
}

std::string TessiloProcess::ErrorSoFar() {
  std::lock_guard lock(mutex_);
  return err_text_;
}

// The timeout covers only the exit of the process; the readers then get up to 10 more seconds,
// after which the text gathered so far is returned. The result is copied, so a later call still
// finds it.
std::optional<ProcessResult> TessiloProcess::Wait(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  {
    // This block releases the mutex before it is locked again below; std::mutex must not be locked
    // twice by one thread.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_streams_ == 0; });
  }
  ProcessResult result;
  GetExitCodeProcess(process_, &result.status);
  std::lock_guard lock(mutex_);
  result.out = out_text_;
  result.err = err_text_;
  return result;
}

ProcessResult RunTessilo(const std::vector<std::wstring>& arguments,
                         const ProcessOptions& options) {
  TessiloProcess process(arguments, options);
  if (!process.started()) throw std::runtime_error(process.start_error());
  std::optional<ProcessResult> result = process.Wait(std::chrono::seconds(60));
  // Unwinding destroys the TessiloProcess, which terminates the child that is still running.
  if (!result) throw std::runtime_error("tessilo.exe did not end within 60 s");
  return *result;
}

}  // namespace tessilo::windows_test
