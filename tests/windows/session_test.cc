// tessilo.exe through whole sessions under Wine: MIDI from the WinMM loop
// driver (input ports "Loop A" and "Loop B", fed by this test through a
// pipe), keys through SendInput into a focused window of this test, and
// Control-C through the console that tessilo.exe shares with the test. The
// mapping file's name and folder are not ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "focused_window.h"
#include "midi_loop.h"
#include "tessilo_process.h"
#include "test_console.h"
#include "wide_text.h"
#include "windows_text.h"

namespace tessilo::windows_test {
namespace {

constexpr char kMainLoopLine[] = "tessilo: INFO - Entering main loop. Press Control-C to exit.\n";
constexpr char kPrompt[] = "Number of the port to open (Control-C to cancel): ";
constexpr auto kPatience = std::chrono::seconds(30);
constexpr wchar_t kMapping[] = L"Tasten-\u00e4\u00f6\u00fc.yaml";  // "Tasten-äöü.yaml"

// "a" on note 60 of channel 1; "up" tapped by control change 14 on channel 16.
constexpr char kMappingText[] =
    "- {name: A, status: noteon, channel: 1, data: 60, keys: a}\n"
    "- {name: Up, status: controllerchange, channel: 16, data: '14 65', keys: up}\n";
constexpr char kBindings[] = R"({"keybindings": {"a": "1E", "up": "E048"}})";

// The test lives on when it sends Control-C to the console it shares.
BOOL WINAPI OutliveControlC(DWORD event) { return event == CTRL_C_EVENT; }

KeyMessage Down(std::uint32_t scan_and_extended_bit) {
  return {KeyTransition::kDown, FirstTransitionLParam(scan_and_extended_bit, KeyTransition::kDown)};
}
KeyMessage Up(std::uint32_t scan_and_extended_bit) {
  return {KeyTransition::kUp, FirstTransitionLParam(scan_and_extended_bit, KeyTransition::kUp)};
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (RunningUnderWine()) install_problem_ = InstallLoopDriver();
  }

  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "the WinMM loop driver loads only under Wine";
    ASSERT_EQ(install_problem_, "");
    ASSERT_TRUE(AttachOwnConsole());
    SetConsoleCtrlHandler(OutliveControlC, TRUE);
    ASSERT_EQ(loop_.problem(), "");
    directory_.WriteFile(L"keybindings.json", kBindings);
    directory_.WriteFile(kMapping, kMappingText);
  }

  void TearDown() override { SetConsoleCtrlHandler(OutliveControlC, FALSE); }

  ProcessOptions Options(StandardInput input) const {
    return {directory_.path(), {loop_.EnvironmentVariable()}, input};
  }

  // Starts tessilo.exe on "Loop B" and waits until it listens, the driver
  // feeds it and `window` has the focus.
  void StartOnLoopB(const FocusedWindow& window, std::unique_ptr<TessiloProcess>& tessilo) {
    ASSERT_EQ(window.problem(), "");
    tessilo = std::make_unique<TessiloProcess>(
        std::vector<std::wstring>{L"--port", L"Loop B", kMapping}, Options(StandardInput::kNul));
    ASSERT_TRUE(tessilo->started()) << tessilo->start_error();
    ASSERT_TRUE(tessilo->WaitForError(kMainLoopLine, kPatience)) << tessilo->ErrorSoFar();
    ASSERT_TRUE(loop_.WaitConnected(kPatience)) << "the driver did not connect";
    ASSERT_EQ(window.CheckFocus(), "");
  }

  // Sends Control-C to the console and waits for tessilo.exe to end.
  static ProcessResult Interrupt(TessiloProcess& tessilo) {
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << GetLastError();
    auto result = tessilo.Wait(kPatience);
    EXPECT_TRUE(result.has_value()) << "tessilo.exe did not end after Control-C\n"
                                    << tessilo.ErrorSoFar();
    return result.value_or(ProcessResult{99, "", tessilo.ErrorSoFar()});
  }

  static inline std::string install_problem_;
  TempDirectory directory_;
  MidiLoop loop_;
};

TEST_F(SessionTest, NamedPortTypesTheMappedKeysUntilControlC) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartOnLoopB(window, tessilo));
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));  // note on: "a" down
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));    // note off: "a" up
  ASSERT_TRUE(loop_.Send(0xBF, 14, 127));  // control change, pressed: "up" down and up
  const auto& keys = window.WaitForKeyMessages(4, kPatience);
  EXPECT_EQ(Describe(keys), Describe({Down(0x01E), Up(0x01E), Down(0x148), Up(0x148)}))
      << tessilo->ErrorSoFar();

  ProcessResult result = Interrupt(*tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.out, "\n");
  // The handler's own lines follow; nothing reports a fault.
  EXPECT_EQ(result.err.rfind(kMainLoopLine, 0), 0u) << result.err;
  EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
}

TEST_F(SessionTest, WithoutPortTheConsoleChooserOpensTheAnsweredPort) {
  FocusedWindow window;
  ASSERT_EQ(window.problem(), "");
  TessiloProcess tessilo({L"--verbose", kMapping}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(kPrompt, kPatience)) << tessilo.ErrorSoFar();
  std::string listing = tessilo.ErrorSoFar();
  EXPECT_NE(listing.find("0: Loop A"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1: Loop B"), std::string::npos) << listing;

  tessilo.WriteInput("1\n");
  ASSERT_TRUE(tessilo.WaitForError(kMainLoopLine, kPatience)) << tessilo.ErrorSoFar();
  ASSERT_TRUE(loop_.WaitConnected(kPatience)) << "the driver did not connect";
  ASSERT_EQ(window.CheckFocus(), "");
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));
  ASSERT_TRUE(loop_.Send(0x80, 60, 0));  // released again: the key state outlives the test
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, kPatience)), Describe({Down(0x01E), Up(0x01E)}))
      << tessilo.ErrorSoFar();

  ProcessResult result = Interrupt(tessilo);
  EXPECT_EQ(result.status, 0u);
  // The handler's debug lines name the port that was opened.
  EXPECT_NE(result.err.find("tessilo: DEBUG - [Loop B"), std::string::npos) << result.err;
}

TEST_F(SessionTest, ControlCReleasesTheKeyThatANoteHolds) {
  FocusedWindow window;
  std::unique_ptr<TessiloProcess> tessilo;
  ASSERT_NO_FATAL_FAILURE(StartOnLoopB(window, tessilo));
  ASSERT_TRUE(loop_.Send(0x90, 60, 100));  // note on: "a" down, and no note off
  ASSERT_EQ(Describe(window.WaitForKeyMessages(1, kPatience)), Describe({Down(0x01E)}))
      << tessilo->ErrorSoFar();

  ProcessResult result = Interrupt(*tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(Describe(window.WaitForKeyMessages(2, kPatience)), Describe({Down(0x01E), Up(0x01E)}))
      << result.err;
  EXPECT_EQ(result.err, std::string(kMainLoopLine) +
                            "tessilo: INFO - press: a\n"
                            "tessilo: INFO - release: a\n");
}

// The console's code page comes back also when the mapping file is refused
// after a real device was opened.
TEST_F(SessionTest, BadMappingAfterTheDeviceOpenedLeavesTheCodePageAsItWas) {
  const UINT original = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(850)) << "error " << GetLastError();
  directory_.WriteFile(L"bad.yaml", "- {name: Bad, keys: a, comment: x}\n");
  TessiloProcess tessilo({L"--port", L"Loop B", L"bad.yaml"}, Options(StandardInput::kNul));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  auto result = tessilo.Wait(kPatience);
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
  ProcessResult sound = RunTessilo({L"--check", kMapping}, Options(StandardInput::kNul));
  EXPECT_EQ(sound.status, 0u) << sound.out << sound.err;
  EXPECT_EQ(sound.out, utf8_from_wide(kMapping) + ": 2 entries, 0 problems, 0 warnings\n");
}

TEST_F(SessionTest, EndOfInputAtTheChooserCancelsQuietly) {
  TessiloProcess tessilo({kMapping}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  tessilo.CloseInput();
  auto result = tessilo.Wait(kPatience);
  ASSERT_TRUE(result.has_value()) << tessilo.ErrorSoFar();
  EXPECT_EQ(result->status, 0u);
  EXPECT_EQ(result->out, "");
  EXPECT_NE(result->err.find(kPrompt), std::string::npos) << result->err;
  EXPECT_EQ(result->err.find("tessilo: "), std::string::npos) << result->err;
  EXPECT_EQ(result->err.find("Could not"), std::string::npos) << result->err;
}

TEST_F(SessionTest, ControlCAtTheChooserCancelsQuietly) {
  TessiloProcess tessilo({kMapping}, Options(StandardInput::kPipe));
  ASSERT_TRUE(tessilo.started()) << tessilo.start_error();
  ASSERT_TRUE(tessilo.WaitForError(kPrompt, kPatience)) << tessilo.ErrorSoFar();

  ProcessResult result = Interrupt(tessilo);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("tessilo: "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tessilo::windows_test
