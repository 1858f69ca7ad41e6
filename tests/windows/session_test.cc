// tessilo.exe through whole sessions under Wine: MIDI from the WinMM loop
// driver (input ports "Loop A" and "Loop B", fed by this test through a
// pipe), keys through SendInput into a focused window of this test, and
// Control-C through the console that tessilo.exe shares with the test, and
// the end of the user's session. The mapping file's name and folder are not
// ASCII.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first
#include <tlhelp32.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/windows/focused_window.h"
#include "tests/windows/foreground_program.h"
#include "tests/windows/midi_loop.h"
#include "tests/windows/tessilo_process.h"
#include "tests/windows/test_console.h"
#include "tests/windows/windows_text.h"
#include "text/wide_text.h"

namespace tessilo::windows_test {
namespace {

constexpr char MAIN_LOOP_LINE[] = "tessilo: INFO - Entering main loop. Press Control-C to exit.\n";
constexpr char PROMPT[] = "Number of the port to open (Control-C to cancel): ";
constexpr auto PATIENCE = std::chrono::seconds(30);
constexpr UINT PATIENCE_MS = 30000;
constexpr wchar_t MAPPING[] = L"Tasten-\u00e4\u00f6\u00fc.yaml";  // "Tasten-äöü.yaml"

// "a" on note 60 of channel 1; "up" tapped by control change 14 on channel 16.
constexpr char MAPPING_TEXT[] =
    "- {name: A, status: noteon, channel: 1, data: 60, keys: a}\n"
    "- {name: Up, status: controllerchange, channel: 16, data: '14 65', keys: up}\n";
constexpr char BINDINGS[] = R"({"keybindings": {"a": "1E", "up": "E048"}})";

// The test lives on when it sends Control-C to the console it shares.
BOOL WINAPI OutliveControlC(DWORD event) { return event == CTRL_C_EVENT; }

KeyMessage Down(std::uint32_t scan_and_extended_bit) {
  return {KeyTransition::kDown, FirstTransitionLParam(scan_and_extended_bit, KeyTransition::kDown)};
}
KeyMessage Up(std::uint32_t scan_and_extended_bit) {
  return {KeyTransition::kUp, FirstTransitionLParam(scan_and_extended_bit, KeyTransition::kUp)};
}

// The top-level windows of a process, which Windows asks and tells when the
// user's session ends.
std::vector<HWND> TopLevelWindowsOf(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<HWND> windows;
  } search{process_id, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->process_id) search->windows.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

// The keys injected on the desktop, seen through a low-level keyboard hook of
// the calling thread, which needs no window of this process. Its calls come
// while the thread dispatches messages.
class KeyboardHook {
 public:
  KeyboardHook() {
    instance_ = this;
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, Record, GetModuleHandleW(nullptr), 0);
  }
  ~KeyboardHook() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    instance_ = nullptr;
  }
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;

  bool installed() const { return hook_ != nullptr; }

  // Dispatches this thread's messages, and with them the hook's calls, until
  // `count` keys have come or `timeout` has passed; returns the keys seen so
  // far, described as a focused window receives them.
  const std::vector<KeyMessage>& WaitForKeys(std::size_t count, std::chrono::milliseconds timeout) {
    DispatchUntil([&] { return keys_.size() >= count; }, timeout);
    return keys_;
  }

  // The same until `process` has ended, and then once more; whether it ended.
  bool WaitForEnd(HANDLE process, std::chrono::milliseconds timeout) {
    auto ended = [&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; };
    DispatchUntil(ended, timeout);
    return ended();
  }

  const std::vector<KeyMessage>& keys() const { return keys_; }

 private:
  static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (code == HC_ACTION && instance_ != nullptr) {
      const KeyTransition transition =
          (key->flags & LLKHF_UP) != 0 ? KeyTransition::kUp : KeyTransition::kDown;
      const std::uint32_t scan = key->scanCode | ((key->flags & LLKHF_EXTENDED) != 0 ? 0x100 : 0);
      instance_->keys_.push_back({transition, FirstTransitionLParam(scan, transition)});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  // The calls queued before `done()` holds are dispatched too.
  template <typename Done>
  void DispatchUntil(Done done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const bool finished = done();
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (finished || done() || std::chrono::steady_clock::now() >= deadline) return;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }

  static inline KeyboardHook* instance_ = nullptr;
  HHOOK hook_ = nullptr;
  std::vector<KeyMessage> keys_;
};

// A thread of a process as the system shows it to another one.
struct ThreadSeen {
  std::wstring description;  // SetThreadDescription's
  int priority;              // GetThreadPriority's
};

std::vector<ThreadSeen> ThreadsOf(DWORD process_id) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE thread, PWSTR * description);
  const FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  const auto get_description =
      reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(address));
  std::vector<ThreadSeen> out;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    ThreadSeen seen{L"", GetThreadPriority(thread)};
    PWSTR description = nullptr;
    if (get_description && SUCCEEDED(get_description(thread, &description)) && description) {
      seen.description = description;
      LocalFree(description);
    }
    CloseHandle(thread);
    out.push_back(seen);
  }
  CloseHandle(snapshot);
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (RunningUnderWine()) install_problem_ = InstallLoopDriver();
  }

  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "the WinMM loop driver loads only under Wine";
    ASSERT_EQ(install_problem_, "");
    if (with_console_) {
      ASSERT_TRUE(AttachOwnConsole());
      SetConsoleCtrlHandler(OutliveControlC, TRUE);
    }
    ASSERT_EQ(loop_.problem(), "");
    directory_.WriteFile(L"keybindings.json", BINDINGS);
    directory_.WriteFile(MAPPING, MAPPING_TEXT);
  }

  void TearDown() override {
    if (with_console_) SetConsoleCtrlHandler(OutliveControlC, FALSE);
  }

  ProcessOptions Options(StandardInput input) const {
    return {directory_.path(), {loop_.EnvironmentVariable()}, input, with_console_};
  }

  // Starts tessilo.exe on "Loop B" and waits until it listens, the driver
  // feeds it and `window` has the focus.
  void StartOnLoopB(const FocusedWindow& window, std::unique_ptr<TessiloProcess>& tessilo) {
    ASSERT_EQ(window.problem(), "");
    tessilo = std::make_unique<TessiloProcess>(
        std::vector<std::wstring>{L"--port", L"Loop B", MAPPING}, Options(StandardInput::kNul));
    ASSERT_TRUE(tessilo->started()) << tessilo->start_error();
    ASSERT_TRUE(tessilo->WaitForError(MAIN_LOOP_LINE, PATIENCE)) << tessilo->ErrorSoFar();
    ASSERT_TRUE(loop_.WaitConnected(PATIENCE)) << "the driver did not connect";
    ASSERT_EQ(window.CheckFocus(), "");
  }

  // StartOnLoopB, then a note on whose note off never comes: "a" is down.
  void StartHoldingA(FocusedWindow& window, std::unique_ptr<TessiloProcess>& tessilo) {
    ASSERT_NO_FATAL_FAILURE(StartOnLoopB(window, tessilo));
    ASSERT_TRUE(loop_.Send(0x90, 60, 100));
    ASSERT_EQ(Describe(window.WaitForKeyMessages(1, PATIENCE)), Describe({Down(0x01E)}))
        << tessilo->ErrorSoFar();
  }

  // Sends Control-C to the console and waits for tessilo.exe to end.
  static ProcessResult Interrupt(TessiloProcess& tessilo) {
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << GetLastError();
    auto result = tessilo.Wait(PATIENCE);
    EXPECT_TRUE(result.has_value()) << "tessilo.exe did not end after Control-C\n"
                                    << tessilo.ErrorSoFar();
    return result.value_or(ProcessResult{99, "", tessilo.ErrorSoFar()});
  }

  static inline std::string install_problem_;
  // Whether the test has a console, which tessilo.exe shares.
  bool with_console_ = true;
  TempDirectory directory_;
  MidiLoop loop_;
};

// Wine's own end of the user's session, `wineboot --end-session`; with
// --shutdown it starts nothing anew afterwards. Nothing when it cannot start.
HANDLE StartEndOfSession() {
  wchar_t folder[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  std::wstring exe = std::wstring(folder, length) + L"\\wineboot.exe";
  std::wstring command = L"wineboot.exe --end-session --shutdown";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Sessions that Wine's own end of the session ends. `wineboot --end-session`
// goes through the top-level windows of the desktop process by process, in
// the order of their ids: to each it sends WM_QUERYENDSESSION, then
// WM_ENDSESSION, and once they have answered it ends the process. A console
// has its host's window (conhost.exe), and a focused window would make this
// test one of those processes: here there is neither, and a keyboard hook
// sees the keys.
class SessionEndTest : public SessionTest {
 protected:
  SessionEndTest() { with_console_ = false; }
};

TEST_F(SessionTest, NamedPortTypesTheMappedKeysUntilControlC) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartOnLoopB(window, tessilo));
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));  // note on: "a" down
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));    // note off: "a" up
  ASSERT_TRUE(loop_.Send(0xBF, 14, 127));  // control change, pressed: "up" down and up
  const auto& keys = window.WaitForKeyMessages(4, PATIENCE);
  EXPECT_EQ(Describe(keys), Describe({Down(0x01E), Up(0x01E), Down(0x148), Up(0x148)}))
      << tessilo->ErrorSoFar();

  ProcessResult result = Interrupt(*tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.out, "\n");
  // The handler's own lines follow; nothing reports a fault.
  EXPECT_EQ(result.err.rfind(MAIN_LOOP_LINE, 0), 0u) << result.err;
  EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
}

// The same note types the entry of the program in the foreground: this
// test's own window, then notepad's.
TEST_F(SessionTest, EntriesForOneApplicationFollowTheForegroundWindowsProgram) {
  directory_.WriteFile(L"apps.yaml",
                       "- {name: Here, status: noteon, channel: 1, data: 60, "
                       "app: windows_session_tests, keys: a}\n"
                       "- {name: Notepad, status: noteon, channel: 1, data: 60, app: NotePad, "
                       "keys: up}\n");
  FocusedWindow window;
  ASSERT_EQ(window.problem(), "");
  TessiloProcess tessilo({L"--verbose", L"--port", L"Loop B", L"apps.yaml"},
                         Options(StandardInput::kNul));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(MAIN_LOOP_LINE, PATIENCE)) << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.WaitConnected(PATIENCE)) << "the driver did not connect";
  ASSERT_TRUE(tessilo.WaitForError("tessilo: DEBUG - focus: windows_session_tests\n", PATIENCE))
      << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, PATIENCE)), Describe({Down(0x01E), Up(0x01E)}))
      << tessilo.ErrorSoFar();

  Notepad notepad;
  ASSERT_TRUE(notepad.started());
  EXPECT_TRUE(notepad.TakesTheForeground());
  EXPECT_TRUE(tessilo.WaitForError("tessilo: DEBUG - focus: notepad\n", PATIENCE))
      << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));
  EXPECT_TRUE(tessilo.WaitForError("tessilo: INFO - release: up\n", PATIENCE))
      << tessilo.ErrorSoFar();
  ProcessResult result = Interrupt(tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
  // Nothing else typed: "a" in this window, "up" in notepad's.
  EXPECT_EQ(window.QueuedKeyMessages().size(), 2u) << result.err;
}

TEST_F(SessionTest, WithoutPortTheConsoleChooserOpensTheAnsweredPort) {
  FocusedWindow window;
  ASSERT_EQ(window.problem(), "");
  TessiloProcess tessilo({L"--verbose", MAPPING}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(PROMPT, PATIENCE)) << tessilo.ErrorSoFar();
  std::string listing = tessilo.ErrorSoFar();
  EXPECT_NE(listing.find("0: Loop A"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1: Loop B"), std::string::npos) << listing;

  tessilo.WriteInput("1\n");
  ASSERT_TRUE(tessilo.WaitForError(MAIN_LOOP_LINE, PATIENCE)) << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.WaitConnected(PATIENCE)) << "the driver did not connect";
  ASSERT_EQ(window.CheckFocus(), "");
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));  // released again: the key state outlives the test
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, PATIENCE)), Describe({Down(0x01E), Up(0x01E)}))
      << tessilo.ErrorSoFar();

  ProcessResult result = Interrupt(tessilo);
  EXPECT_EQ(result.status, 0u);
  // The handler's debug lines name the port that was opened.
  EXPECT_NE(result.err.find("tessilo: DEBUG - [Loop B"), std::string::npos) << result.err;
}

TEST_F(SessionTest, ControlCReleasesTheKeyThatANoteHolds) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartHoldingA(window, tessilo));

  ProcessResult result = Interrupt(*tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, PATIENCE)), Describe({Down(0x01E), Up(0x01E)}))
      << result.err;
  EXPECT_EQ(result.err, std::string(MAIN_LOOP_LINE) +
                            "tessilo: INFO - press: a\n"
                            "tessilo: INFO - release: a\n");
}

// A process that has loaded user32.dll, as SendInput needs, gets no console
// event at logoff or shutdown: Windows asks its top-level windows whether the
// session may end (WM_QUERYENDSESSION), then tells them that it ends
// (WM_ENDSESSION), and may end the process as soon as they have answered.
// Sent here as Windows sends them, to every top-level window of tessilo.exe.
TEST_F(SessionTest, EndOfTheSessionReleasesTheHeldKeyBeforeTheWindowsAnswer) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartHoldingA(window, tessilo));

  const std::vector<HWND> windows = TopLevelWindowsOf(tessilo->process_id());
  ASSERT_FALSE(windows.empty()) << "tessilo.exe has no top-level window";
  for (HWND target : windows) {
    DWORD_PTR may_end = FALSE;
    EXPECT_TRUE(SendMessageTimeoutW(target, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                    PATIENCE_MS, &may_end))
        << "error " << GetLastError();
    EXPECT_TRUE(may_end);
  }
  for (HWND target : windows) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(target, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, PATIENCE_MS,
                        &ignored);
  }
  // From here on Windows may end the process: the key is up already.
  EXPECT_EQ(Describe(window.QueuedKeyMessages()), Describe({Down(0x01E), Up(0x01E)}))
      << tessilo->ErrorSoFar();

  auto result = tessilo->Wait(PATIENCE);
  ASSERT_TRUE(result.has_value()) << tessilo->ErrorSoFar();
  EXPECT_EQ(result->status, 0u);
  // What is still queued is dropped, as when the console closes.
  EXPECT_EQ(result->err.rfind(std::string(MAIN_LOOP_LINE) + "tessilo: INFO - press: a\n", 0), 0u)
      << result->err;
  EXPECT_TRUE(result->err.ends_with("tessilo: INFO - release: a\n")) << result->err;
}

// The thread that runs the key steps asks for more than normal priority at
// start: the Multimedia Class Scheduler, or above normal where it gives
// nothing (Wine's answers without raising the thread).
TEST_F(SessionTest, TheHandlingThreadRunsAboveNormalPriority) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartOnLoopB(window, tessilo));
  int handling = 0;
  for (const ThreadSeen& thread : ThreadsOf(tessilo->process_id())) {
    if (thread.description != L"tessilo handler") continue;
    ++handling;
    EXPECT_GE(thread.priority, THREAD_PRIORITY_ABOVE_NORMAL);
  }
  EXPECT_EQ(handling, 1) << "threads named 'tessilo handler'";
  EXPECT_EQ(Interrupt(*tessilo).status, 0u);
}

// `taskkill` without /F posts WM_CLOSE to the process's top-level windows.
TEST_F(SessionTest, CloseAsTaskkillSendsItEndsAsControlCDoes) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartHoldingA(window, tessilo));

  const std::vector<HWND> windows = TopLevelWindowsOf(tessilo->process_id());
  ASSERT_FALSE(windows.empty()) << "tessilo.exe has no top-level window";
  for (HWND target : windows) EXPECT_TRUE(PostMessageW(target, WM_CLOSE, 0, 0));
  auto result = tessilo->Wait(PATIENCE);
  ASSERT_TRUE(result.has_value()) << "tessilo.exe did not end\n" << tessilo->ErrorSoFar();
  EXPECT_EQ(result->status, 0u);
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, PATIENCE)), Describe({Down(0x01E), Up(0x01E)}))
      << result->err;
  EXPECT_EQ(result->err, std::string(MAIN_LOOP_LINE) +
                             "tessilo: INFO - press: a\n"
                             "tessilo: INFO - release: a\n");
}

TEST_F(SessionEndTest, WinebootEndSessionReleasesTheHeldKeyBeforeItEndsTessilo) {
  // A console that an earlier case of this process made has a window, whose
  // process wineboot would end.
  if (GetConsoleWindow() != nullptr) GTEST_SKIP() << "needs a process without a console";
  // Wine starts its desktop process (explorer.exe) for the first program that
  // needs the desktop, with that program's standard error: started for
  // tessilo.exe, it would keep the pipe that this test reads open.
  ASSERT_NE(GetDesktopWindow(), nullptr);
  KeyboardHook keys;
  ASSERT_TRUE(keys.installed()) << "error " << GetLastError();
  TessiloProcess tessilo({L"--port", L"Loop B", MAPPING}, Options(StandardInput::kNul));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(MAIN_LOOP_LINE, PATIENCE)) << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.WaitConnected(PATIENCE)) << "the driver did not connect";
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));  // note on: "a" down, and no note off
  ASSERT_EQ(Describe(keys.WaitForKeys(1, PATIENCE)), Describe({Down(0x01E)}))
      << tessilo.ErrorSoFar();

  HANDLE wineboot = StartEndOfSession();
  ASSERT_NE(wineboot, nullptr) << "could not start wineboot.exe: error " << GetLastError();
  const bool wineboot_ended = keys.WaitForEnd(wineboot, PATIENCE);
  DWORD wineboot_status = 99;
  GetExitCodeProcess(wineboot, &wineboot_status);
  CloseHandle(wineboot);
  ASSERT_TRUE(wineboot_ended) << "wineboot --end-session did not end";
  EXPECT_EQ(wineboot_status, 0u);
  // wineboot ends tessilo.exe as soon as its windows have answered: the key
  // was up before.
  EXPECT_EQ(Describe(keys.keys()), Describe({Down(0x01E), Up(0x01E)})) << tessilo.ErrorSoFar();
  EXPECT_TRUE(tessilo.Wait(PATIENCE).has_value())
      << "tessilo.exe runs on after the end of the session\n"
      << tessilo.ErrorSoFar();
}

// The console's code page comes back also when the mapping file is refused
// after a real device was opened.
TEST_F(SessionTest, BadMappingAfterTheDeviceOpenedLeavesTheCodePageAsItWas) {
  const UINT original = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(850)) << "error " << GetLastError();
  directory_.WriteFile(L"bad.yaml", "- {name: Bad, keys: a, comment: x}\n");
  TessiloProcess tessilo({L"--port", L"Loop B", L"bad.yaml"}, Options(StandardInput::kNul));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  auto result = tessilo.Wait(PATIENCE);
  ASSERT_TRUE(result.has_value()) << tessilo.ErrorSoFar();
  EXPECT_EQ(result->status, 1u);
  EXPECT_EQ(result->err.rfind("Invalid command specification: ", 0), 0u) << result->err;
  EXPECT_EQ(GetConsoleOutputCP(), 850u);
  SetConsoleOutputCP(original);
}

TEST_F(SessionTest, ListShowsTheDevicesNumberedAsPortTakesThem) {
  ProcessResult result = RunTessilo({L"--list"}, Options(StandardInput::kNul));
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_EQ(result.out, "0: Loop A 0\n1: Loop B 1\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(SessionTest, CheckReportsAMisspeltKeyAndPassesASoundMapping) {
  directory_.WriteFile(L"misspelt.yaml",
                       "- {name: A, status: noteon, channel: 1, data: 60, keys: aa}\n");
  ProcessResult misspelt = RunTessilo({L"--check", L"misspelt.yaml"}, Options(StandardInput::kNul));
  EXPECT_EQ(misspelt.status, 1u) << misspelt.err;
  EXPECT_EQ(misspelt.out,
            "misspelt.yaml:1: entry 1 'A': key 'aa': no binding for key 'aa' in "
            "keybindings.json\n"
            "misspelt.yaml: 1 entry, 1 problem, 0 warnings\n");
  ProcessResult sound = RunTessilo({L"--check", MAPPING}, Options(StandardInput::kNul));
  EXPECT_EQ(sound.status, 0u) << sound.out << sound.err;
  EXPECT_EQ(sound.out, utf8_from_wide(MAPPING) + ": 2 entries, 0 problems, 0 warnings\n");
}

TEST_F(SessionTest, EndOfInputAtTheChooserCancelsQuietly) {
  TessiloProcess tessilo({MAPPING}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  tessilo.CloseInput();
  auto result = tessilo.Wait(PATIENCE);
  ASSERT_TRUE(result.has_value()) << tessilo.ErrorSoFar();
  EXPECT_EQ(result->status, 0u);
  EXPECT_EQ(result->out, "");
  EXPECT_NE(result->err.find(PROMPT), std::string::npos) << result->err;
  EXPECT_EQ(result->err.find("tessilo: "), std::string::npos) << result->err;
  EXPECT_EQ(result->err.find("Could not"), std::string::npos) << result->err;
}

TEST_F(SessionTest, ControlCAtTheChooserCancelsQuietly) {
  TessiloProcess tessilo({MAPPING}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(PROMPT, PATIENCE)) << tessilo.ErrorSoFar();

  ProcessResult result = Interrupt(tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("tessilo: "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tessilo::windows_test
