// tessilo.exe started the Windows way for the tests: CreateProcessW with a
// wide command line, standard output and error read from pipes, standard
// input from NUL or from a pipe that the test writes. The child shares this
// process's console, if it has one, so that console events reach both, unless
// it is started without any.
#ifndef TESSILO_TESTS_WINDOWS_TESSILO_PROCESS_H_
#define TESSILO_TESTS_WINDOWS_TESSILO_PROCESS_H_

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessilo::windows_test {

// tessilo.exe in the current directory (the tests run in its folder).
std::wstring TessiloExe();

// The folder of the running test program.
std::wstring ThisProgramFolder();

// Output with Windows line ends turned into \n.
std::string WithoutCarriageReturns(std::string text);

enum class StandardInput { kNul, kPipe };

struct ProcessOptions {
  std::wstring working_directory;  // empty: this process's
  std::vector<std::pair<std::wstring, std::wstring>> extra_environment;
  StandardInput input = StandardInput::kNul;
  // False: the child has no console at all (DETACHED_PROCESS), neither this
  // process's nor one of its own.
  bool shares_console = true;
};

struct ProcessResult {
  DWORD status = 0;
  std::string out;
  std::string err;
};

class TessiloProcess {
 public:
  // Starts tessilo.exe; check started() before anything else.
  TessiloProcess(const std::vector<std::wstring>& arguments, const ProcessOptions& options = {});
  ~TessiloProcess();  // ends the process if it still runs
  TessiloProcess(const TessiloProcess&) = delete;
  TessiloProcess& operator=(const TessiloProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::string& start_error() const { return start_error_; }
  DWORD process_id() const { return process_id_; }

  // With StandardInput::kPipe: writes to / closes the child's standard input.
  void WriteInput(std::string_view text);
  void CloseInput();

  // Waits until standard error holds `text`; false on timeout or exit.
  bool WaitForError(std::string_view text, std::chrono::milliseconds timeout);
  std::string ErrorSoFar();

  // Waits for the end of the process and of its output; nothing on timeout.
  std::optional<ProcessResult> Wait(std::chrono::milliseconds timeout);

 private:
  void Read(HANDLE pipe, std::string& into);

  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
  HANDLE input_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  std::string start_error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_text_, err_text_;
  int open_streams_ = 2;
  std::thread out_reader_, err_reader_;
};

// Runs tessilo.exe to its end with standard input from NUL.
ProcessResult RunTessilo(const std::vector<std::wstring>& arguments,
                         const ProcessOptions& options = {});

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_TESSILO_PROCESS_H_
