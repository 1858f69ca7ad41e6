/*
 * Checks the command-line parser through its public function alone, from argument lists to the
 * returned variant. Accepted lines are compared field by field, rejected ones by their complete
 * error text, and help by the exact help text. Each test first makes sure that the variant holds
 * the expected alternative and only then reads it. The argument lists leave out the program's
 * name, as the parser expects.
 */
#include "dispatcher/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessilo {
namespace {

// A row lists all four results, so an option that wrongly touches another field fails too. For
// backend and port, nullopt means the option wasn't given, which differs from an empty value.
struct ParsedCase {
  std::vector<std::string> args;
  std::optional<std::string> backend;
  std::optional<std::string> port;
  bool verbose;
  std::string config;
};

class CommandLineParses : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(CommandLineParses, IntoFields) {
  const ParsedCase& c = GetParam();
  ParsedCommandLine parsed = parse_command_line(c.args);
  // Has to be an ASSERT: std::get below would throw on another alternative. On failure the message
  // shows the parser's error text, or "help" when that was the result.
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
      << (std::holds_alternative<UsageError>(parsed) ? std::get<UsageError>(parsed).text : "help");
  const auto& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.backend, c.backend);
  EXPECT_EQ(line.port, c.port);
  EXPECT_EQ(line.verbose, c.verbose);
  EXPECT_EQ(line.config, c.config);
}

// The rows pair different spellings of the same setting, so each path through the parser is taken:
// separate, joined and "=" values, prefixes and clusters. In "-vpx" the v is applied as a flag,
// then p takes the remaining "x". "-1" passes as a port because it looks like a number, and "-"
// because it is a single character. Where an option is repeated, the later value overwrites the
// earlier.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineParses,
    ::testing::Values(
        ParsedCase{{"map.yaml"}, std::nullopt, std::nullopt, false, "map.yaml"},
        ParsedCase{{"-v", "map.yaml"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"map.yaml", "-v"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"--verb", "map.yaml"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"--v", "map.yaml"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"-b", "jack", "m"}, "jack", std::nullopt, false, "m"},
        ParsedCase{{"-bjack", "m"}, "jack", std::nullopt, false, "m"},
        ParsedCase{{"--backend=alsa", "m"}, "alsa", std::nullopt, false, "m"},
        ParsedCase{{"--back", "windowsmm", "m"}, "windowsmm", std::nullopt, false, "m"},
        ParsedCase{{"-p", "nanoKONTROL2", "m"}, std::nullopt, "nanoKONTROL2", false, "m"},
        ParsedCase{{"-p2", "m"}, std::nullopt, "2", false, "m"},
        ParsedCase{{"--port=my port", "m"}, std::nullopt, "my port", false, "m"},
        ParsedCase{{"--po", "x", "m"}, std::nullopt, "x", false, "m"},
        ParsedCase{{"--port=", "m"}, std::nullopt, "", false, "m"},
        ParsedCase{{"-p", "-1", "m"}, std::nullopt, "-1", false, "m"},
        ParsedCase{{"-p", "-", "m"}, std::nullopt, "-", false, "m"},
        ParsedCase{{"-p", "a", "-p", "b", "m"}, std::nullopt, "b", false, "m"},
        ParsedCase{{"-b", "alsa", "--backend", "jack", "m"}, "jack", std::nullopt, false, "m"},
        ParsedCase{{"-vp", "x", "m"}, std::nullopt, "x", true, "m"},
        ParsedCase{{"-vpx", "m"}, std::nullopt, "x", true, "m"},
        ParsedCase{{"-v", "-v", "m"}, std::nullopt, std::nullopt, true, "m"},
        ParsedCase{{"--", "-v"}, std::nullopt, std::nullopt, false, "-v"},
        ParsedCase{{"-v", "--", "--port"}, std::nullopt, std::nullopt, true, "--port"},
        ParsedCase{{"-"}, std::nullopt, std::nullopt, false, "-"},
        ParsedCase{
            {"m", "--port", "p", "--verbose", "-b", "coremidi"}, "coremidi", "p", true, "m"}));

struct RejectedCase {
  std::vector<std::string> args;
  // Without the "tessilo: error: " prefix and the final newline, which the test adds.
  std::string error;  // the line after the usage line
};

class CommandLineRejects : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(CommandLineRejects, WithUsageAndError) {
  const RejectedCase& c = GetParam();
  ParsedCommandLine parsed = parse_command_line(c.args);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  // Compares the complete text, so wording, quotes and the order of the listed choices are all
  // fixed by these rows.
  EXPECT_EQ(std::get<UsageError>(parsed).text,
            std::string(USAGE_LINE) + "tessilo: error: " + c.error + "\n");
}

// The rows cover both ways to fail: errors thrown at the option itself, and those found after the
// last word. In "-p -- a.yaml" the "--" counts as an option, so -p has no value although words
// follow. "ALSA" fails because the choices are matched by case.
INSTANTIATE_TEST_SUITE_P(
    Malformed, CommandLineRejects,
    ::testing::Values(
        RejectedCase{{}, "the following arguments are required: CONFIG"},
        RejectedCase{{"-v"}, "the following arguments are required: CONFIG"},
        RejectedCase{{"a.yaml", "b.yaml"}, "unrecognized arguments: b.yaml"},
        RejectedCase{{"a.yaml", "--frobnicate"}, "unrecognized arguments: --frobnicate"},
        RejectedCase{{"-x", "a.yaml"}, "unrecognized arguments: -x"},
        RejectedCase{{"--verbose=yes", "a"},
                     "argument -v/--verbose: ignored explicit argument 'yes'"},
        RejectedCase{{"a.yaml", "-p"}, "argument -p/--port: expected one argument"},
        RejectedCase{{"-p", "-v", "a.yaml"}, "argument -p/--port: expected one argument"},
        RejectedCase{{"-p", "--", "a.yaml"}, "argument -p/--port: expected one argument"},
        RejectedCase{{"a.yaml", "--backend"}, "argument -b/--backend: expected one argument"},
        RejectedCase{{"-b", "ALSA", "a.yaml"},
                     "argument -b/--backend: invalid choice: 'ALSA' (choose from 'alsa', "
                     "'coremidi', 'jack', 'windowsmm')"},
        RejectedCase{{"--backend=pulse", "a.yaml"},
                     "argument -b/--backend: invalid choice: 'pulse' (choose from 'alsa', "
                     "'coremidi', 'jack', 'windowsmm')"},
        RejectedCase{{"-b", "", "a.yaml"},
                     "argument -b/--backend: invalid choice: '' (choose from 'alsa', "
                     "'coremidi', 'jack', 'windowsmm')"}));

// Help is returned as soon as it is read. In "a -h b" the surplus "b" is never reached, and in "-h
// -b ALSA" the bad choice is never checked. "--frobnicate" comes first but is only set aside, so
// the pass goes on to -h.
TEST(CommandLine, HelpWinsWithoutAPathAndBeforeLaterErrors) {
  // The first element names its type because the list's element type is deduced from it; bare
  // inner braces give the compiler nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                               {"--help"},
                                               {"--he"},
                                               {"-vh"},
                                               {"a", "-h", "b"},
                                               {"-h", "-b", "ALSA"},
                                               {"--frobnicate", "-h"}}) {
    ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(parsed)) << args.front();
    EXPECT_EQ(std::get<HelpRequest>(parsed).text, HELP_TEXT);
  }
}

TEST(CommandLine, HelpListsEveryArgumentWithItsText) {
  std::string help(HELP_TEXT);
  // The usage line and the help are separate literals; this keeps their first lines the same.
  EXPECT_TRUE(help.starts_with(USAGE_LINE));
  // Some fragments include the padding between form and text, so they also hold the help to its
  // column. The longer port fragment ends in a newline, so nothing may follow its text on that
  // line.
  for (const char* text :
       {"Execute external commands when specific MIDI messages are received.", "CONFIG",
        "Configuration file in YAML syntax.", "-b {alsa,coremidi,jack,windowsmm}, --backend",
        "MIDI backend API (default: OS dependent)", "-p PORT, --port PORT",
        "-p PORT, --port PORT  MIDI input port name or number (default: open virtual input)\n",
        "-v, --verbose         verbose output", "-h, --help"}) {
    // An EXPECT lets the loop go on, so one run names every fragment that is absent.
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessilo
