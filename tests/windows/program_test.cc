// tessilo.exe as a Windows console program: started with CreateProcessW and a
// wide command line, standard input from NUL, its standard output and error
// read from pipes. The test runs in the folder that holds tessilo.exe. These
// runs see no MIDI input device (Wine has none; the loop driver of the
// session tests shows its ports only to the runs that ask for them), so every
// run that gets as far as the MIDI input ends with the failed opening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/tessilo_process.h"
#include "tests/windows/windows_text.h"
#include "text/wide_text.h"

namespace tessilo::windows_test {
namespace {

std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find(L' ') == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";
}

std::string Describe(const std::vector<std::wstring>& arguments) {
  std::string text = "tessilo.exe";
  for (const auto& argument : arguments) text += " " + utf8_from_wide(Quoted(argument));
  return text;
}

TEST(ProgramTest, HelpGoesToStandardOutputWithStatus0) {
  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"-h"}, {L"--help"}, {L"mapping.yaml", L"--help"}}) {
    SCOPED_TRACE(Describe(arguments));
    ProcessResult run = RunTessilo(arguments);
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
    ProcessResult run = RunTessilo(arguments);
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: tessilo ", 0), 0u) << run.err;
    size_t usage_end = run.err.find('\n');
    ASSERT_NE(usage_end, std::string::npos) << run.err;
    EXPECT_GT(run.err.size(), usage_end + 2) << "no error after the usage line:\n" << run.err;
  }
}

// The one line of a failed opening, its reason, and nothing else.
void ExpectFailedOpening(const ProcessResult& run) {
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
    ProcessResult run = RunTessilo(arguments);
    ExpectFailedOpening(run);
    EXPECT_EQ(run.err.find("missing.yaml"), std::string::npos) << run.err;
  }
}

TEST(ProgramTest, NonAsciiArgumentsArriveIntactAndAreWrittenAsUtf8) {
  // The reason names the port text that matched nothing.
  const std::wstring port = L"Gr\u00fc\u00dfe \u65e5\u672c";  // "Grüße 日本"
  ProcessResult run = RunTessilo({L"--port", port, L"missing.yaml"});
  ExpectFailedOpening(run);
  EXPECT_NE(run.err.find(utf8_from_wide(port)), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tessilo::windows_test
