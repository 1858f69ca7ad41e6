// tessilo.exe as a Windows console program: started with CreateProcessW and a
// wide command line, standard input from NUL, its standard output and error
// read from pipes. The test runs in the folder that holds tessilo.exe. Wine
// offers no MIDI devices, so every run that gets as far as the MIDI input
// ends with the failed opening.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "windows_text.h"

namespace tessilo::windows_test {
namespace {

struct ProgramRun {
  DWORD status;
  std::string out;
  std::string err;
};

std::wstring TessiloExe() {
  wchar_t directory[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return std::wstring(directory, length) + L"\\tessilo.exe";
}

std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";  // the arguments of these tests hold no quotes
}

std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// Windows text mode writes line ends as CR LF; the checks look at lines.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

ProgramRun RunTessilo(const std::vector<std::wstring>& arguments) {
  std::wstring exe = TessiloExe();
  std::wstring command = Quoted(exe);
  for (const auto& argument : arguments) command += L" " + Quoted(argument);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inheritable, 0) ||
      !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed with error " << GetLastError();
    return {};
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  DWORD start_error = GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(nul);
  ProgramRun run{};
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    ADD_FAILURE() << "could not start " << ToUtf8(exe) << ": error " << start_error;
    return run;
  }
  std::thread err_reader([&] { run.err = WithoutCarriageReturns(ReadAll(err_read)); });
  run.out = WithoutCarriageReturns(ReadAll(out_read));
  err_reader.join();
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << "tessilo.exe did not end within 60 s";
  }
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return run;
}

std::string Describe(const std::vector<std::wstring>& arguments) {
  std::string text = "tessilo.exe";
  for (const auto& argument : arguments) text += " " + ToUtf8(Quoted(argument));
  return text;
}

TEST(ProgramTest, HelpGoesToStandardOutputWithStatus0) {
  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"-h"}, {L"--help"}, {L"mapping.yaml", L"--help"}}) {
    SCOPED_TRACE(Describe(arguments));
    ProgramRun run = RunTessilo(arguments);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
    for (const char* text :
         {"Execute external commands when specific MIDI messages are received.",
          "Configuration file in YAML syntax.", "CONFIG", "--backend", "--port", "--verbose"}) {
      EXPECT_NE(run.out.find(text), std::string::npos) << "missing '" << text << "' in\n"
                                                       << run.out;
    }
    EXPECT_EQ(run.err, "");
  }
}

TEST(ProgramTest, MalformedCommandLineGivesUsageAndStatus2) {
  const std::vector<std::vector<std::wstring>> cases = {
      {},                                  // no mapping file
      {L"a.yaml", L"b.yaml"},              // two of them
      {L"--backend", L"ALSA", L"a.yaml"},  // back-end words are lower case
      {L"--backend=winmm", L"a.yaml"},     // not one of the four
      {L"--no-such-option", L"a.yaml"},    // unknown option
      {L"a.yaml", L"--port"},              // option without its value
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(Describe(arguments));
    ProgramRun run = RunTessilo(arguments);
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: tessilo ", 0), 0u) << run.err;
    size_t usage_end = run.err.find('\n');
    ASSERT_NE(usage_end, std::string::npos) << run.err;
    EXPECT_GT(run.err.size(), usage_end + 2) << "no error after the usage line:\n" << run.err;
  }
}

// The one line of a failed opening, its reason, and nothing else.
void ExpectFailedOpening(const ProgramRun& run) {
  constexpr std::string_view kPrefix = "Could not open MIDI input: ";
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.err.rfind(kPrefix, 0), 0u) << run.err;
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line:\n" << run.err;
  EXPECT_GT(run.err.size(), kPrefix.size() + 1) << "no reason given";
}

TEST(ProgramTest, NoMidiDevicesFailTheOpeningWithAReasonAndStatus1) {
  // The mapping file does not exist: a failed opening comes before it is read.
  const std::vector<std::vector<std::wstring>> cases = {
      {L"missing.yaml"},
      {L"--backend", L"windowsmm", L"missing.yaml"},
      {L"--port", L"0", L"missing.yaml"},
      {L"-v", L"--port", L"Loop", L"missing.yaml"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(Describe(arguments));
    ProgramRun run = RunTessilo(arguments);
    ExpectFailedOpening(run);
    EXPECT_EQ(run.err.find("missing.yaml"), std::string::npos) << run.err;
  }
}

TEST(ProgramTest, NonAsciiArgumentsArriveIntactAndAreWrittenAsUtf8) {
  // The reason names the port text that matched nothing.
  const std::wstring port = L"Gr\u00fc\u00dfe \u65e5\u672c";  // "Grüße 日本"
  ProgramRun run = RunTessilo({L"--port", port, L"missing.yaml"});
  ExpectFailedOpening(run);
  EXPECT_NE(run.err.find(ToUtf8(port)), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tessilo::windows_test
