/*
 * Checks the command-line parser from outside, through parse_command_line() and the two text
 * functions. Two tables of argument vectors feed parameterised tests: one expects the fields of a
 * CommandLine, the other the exact text of a UsageError. The separate tests cover the fields those
 * tables leave out, namely the layout and the wait and reload flags, and the help and version
 * requests. The last two compare the usage and help texts in full, so a changed option row has to
 * be changed here too.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessilo {
namespace {

constexpr std::string_view VERSION = "1.2.3";

ParsedCommandLine parse(const std::vector<std::string>& args) {
  return parse_command_line(args, VERSION);
}

// One accepted command line and the fields it must give. The mode comes last with kRun as its
// default, so rows for a normal run leave it out. wait, reload and layout have no field here and
// are not compared.
struct ParsedCase {
  std::vector<std::string> args;
  std::optional<std::string> backend;
  std::optional<std::string> port;
  bool verbose;
  std::optional<std::string> config;
  Mode mode = Mode::kRun;
};

// Each ParsedCase row becomes a test of its own, so one failing row does not stop the others.
class CommandLineParses : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(CommandLineParses, IntoFields) {
  const ParsedCase& c = GetParam();
  ParsedCommandLine parsed = parse(c.args);
  // An ASSERT leaves the test on failure, before std::get would throw for the wrong alternative.
  // The message shows the parser's own error, or 'help' for either of the two requests.
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
      << (std::holds_alternative<UsageError>(parsed) ? std::get<UsageError>(parsed).text : "help");
  const auto& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.backend, c.backend);
  EXPECT_EQ(line.port, c.port);
  EXPECT_EQ(line.verbose, c.verbose);
  EXPECT_EQ(line.config, c.config);
  EXPECT_EQ(line.mode, c.mode);
}

// The rows cover options before and after the path, shortened and joined forms, values that begin
// with '-', repeated options, and words behind '--'. '-p -1' works because -1 looks like a number,
// and '-p -' because a lone dash is no option. '-vpx' sets verbose at the first letter and gives
// 'x' to the port at the second. '--c' is enough for --check, as no other long name begins with c,
// while --list needs '--li' and --learn '--le'.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineParses,
    ::testing::Values(
        ParsedCase{{"map.yaml"}, std::nullopt, std::nullopt, false, "map.yaml"},
        ParsedCase{{"-v", "map.yaml"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"map.yaml", "-v"}, std::nullopt, std::nullopt, true, "map.yaml"},
        ParsedCase{{"--verb", "map.yaml"}, std::nullopt, std::nullopt, true, "map.yaml"},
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
        ParsedCase{{"m", "--port", "p", "--verbose", "-b", "coremidi"}, "coremidi", "p", true, "m"},
        // the modes, with their prefixes that stay unambiguous
        ParsedCase{{"--check", "m"}, std::nullopt, std::nullopt, false, "m", Mode::kCheck},
        ParsedCase{{"m", "--c"}, std::nullopt, std::nullopt, false, "m", Mode::kCheck},
        ParsedCase{
            {"--check", "--check", "m"}, std::nullopt, std::nullopt, false, "m", Mode::kCheck},
        ParsedCase{{"--list"}, std::nullopt, std::nullopt, false, std::nullopt, Mode::kList},
        ParsedCase{{"--li", "-bjack"}, "jack", std::nullopt, false, std::nullopt, Mode::kList},
        ParsedCase{{"--learn"}, std::nullopt, std::nullopt, false, std::nullopt, Mode::kLearn},
        ParsedCase{{"--le", "-p", "2", "m"}, std::nullopt, "2", false, "m", Mode::kLearn},
        ParsedCase{{"--learn", "--", "--check"},
                   std::nullopt,
                   std::nullopt,
                   false,
                   "--check",
                   Mode::kLearn}));

// A command line that must fail, with the message given without the usage line, the 'tessilo:
// error: ' prefix and the line end, which the test adds.
struct RejectedCase {
  std::vector<std::string> args;
  std::string error;  // the line after the usage line
};

class CommandLineRejects : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(CommandLineRejects, WithUsageAndError) {
  const RejectedCase& c = GetParam();
  ParsedCommandLine parsed = parse(c.args);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  // The usage part comes from usage_text() itself, so a new wrapping of it does not touch these
  // rows; its exact shape is tested on its own below.
  EXPECT_EQ(std::get<UsageError>(parsed).text, usage_text() + "tessilo: error: " + c.error + "\n");
}

// A refusal names the later option first, so the order of the words decides the message: '--wait
// --check' complains about --check, '--list --wait' about --wait. '-p --' fails because '--'
// counts as an option and is not taken as a value. In 'a.yaml --list b.yaml' the path is taken
// back once all words are read and is put before the word already collected. '--keybindings fr
// a.yaml' uses fr as the layout and leaves the path over.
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
                     "'coremidi', 'jack', 'windowsmm')"},
        // --verbose and --version share their first letters
        RejectedCase{{"--v", "a.yaml"}, "ambiguous option: --v could match --verbose, --version"},
        RejectedCase{{"--ver", "a.yaml"},
                     "ambiguous option: --ver could match --verbose, --version"},
        RejectedCase{{"--l"}, "ambiguous option: --l could match --list, --learn"},
        // the modes exclude each other; a mode may be repeated
        RejectedCase{{"--check", "--list", "a.yaml"},
                     "argument --list: not allowed with argument --check"},
        RejectedCase{{"--learn", "a.yaml", "--check"},
                     "argument --check: not allowed with argument --learn"},
        RejectedCase{{"--list", "--version"},
                     "argument --version: not allowed with argument --list"},
        // --wait goes with a run and --learn, which open a port
        RejectedCase{{"--wait", "--check", "a.yaml"},
                     "argument --check: not allowed with argument --wait"},
        RejectedCase{{"--list", "--wait"}, "argument --wait: not allowed with argument --list"},
        RejectedCase{{"--wait", "--version"},
                     "argument --version: not allowed with argument --wait"},
        RejectedCase{{"--wait=1", "a.yaml"}, "argument --wait: ignored explicit argument '1'"},
        // --reload goes with a run only, before or after the mode
        RejectedCase{{"--reload", "--learn"},
                     "argument --learn: not allowed with argument --reload"},
        RejectedCase{{"--learn", "--rel"}, "argument --reload: not allowed with argument --learn"},
        RejectedCase{{"--check", "a.yaml", "--reload"},
                     "argument --reload: not allowed with argument --check"},
        RejectedCase{{"--reload", "--list"}, "argument --list: not allowed with argument --reload"},
        RejectedCase{{"--reload", "--version"},
                     "argument --version: not allowed with argument --reload"},
        RejectedCase{{"--wait", "--reload", "--learn"},
                     "argument --learn: not allowed with argument --reload"},
        RejectedCase{{"--reload=yes", "a.yaml"},
                     "argument --reload: ignored explicit argument 'yes'"},
        RejectedCase{{"--check=yes", "a.yaml"},
                     "argument --check: ignored explicit argument 'yes'"},
        // the path: required for a run and a check, not taken by --list
        RejectedCase{{"--check"}, "the following arguments are required: CONFIG"},
        RejectedCase{{"--list", "a.yaml"}, "unrecognized arguments: a.yaml"},
        RejectedCase{{"a.yaml", "--list", "b.yaml"}, "unrecognized arguments: a.yaml b.yaml"},
        RejectedCase{{"--learn", "a.yaml", "b.yaml"}, "unrecognized arguments: b.yaml"},
        // --keybindings: a mode of its own, which takes a layout and no path
        RejectedCase{{"--keybindings", "fr", "a.yaml"}, "unrecognized arguments: a.yaml"},
        RejectedCase{{"a.yaml", "--keybindings"}, "unrecognized arguments: a.yaml"},
        RejectedCase{{"--keybindings", "--", "fr"}, "unrecognized arguments: fr"},
        RejectedCase{{"--keybindings", "--list"},
                     "argument --list: not allowed with argument --keybindings"},
        RejectedCase{{"--check", "a.yaml", "--keybindings", "fr"},
                     "argument --keybindings: not allowed with argument --check"},
        RejectedCase{{"--keybindings", "de", "--learn"},
                     "argument --learn: not allowed with argument --keybindings"},
        RejectedCase{{"--keybindings", "--wait"},
                     "argument --wait: not allowed with argument --keybindings"},
        RejectedCase{{"--wait", "--keyb=fr"},
                     "argument --keybindings: not allowed with argument --wait"}));

// The layout is either joined with '=' or the next word, unless that word looks like an option.
// '--keybindings=' must give an empty string, which differs from no layout at all. In
// '--keybindings fr --keybindings' the second use finds no word and clears 'fr' again.
TEST(CommandLine, KeybindingsTakesAnOptionalLayout) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> layout;
  } cases[] = {
      {{"--keybindings"}, std::nullopt},
      {{"--keybindings", "fr"}, "fr"},
      {{"--keybindings", "de(nodeadkeys)"}, "de(nodeadkeys)"},
      {{"--keybindings=us(intl)"}, "us(intl)"},
      {{"--keyb", "0000040C"}, "0000040C"},
      {{"--keybindings="}, ""},
      {{"--keybindings", "-v"}, std::nullopt},  // an option is no layout
      {{"-v", "--keybindings", "gb", "--verbose"}, "gb"},
      {{"--keybindings", "fr", "--keybindings"}, std::nullopt},  // the last counts
  };
  // An ASSERT in the loop ends the whole test, so cases after a failing one are not run. The last
  // word of the arguments is streamed to name the case, so a case needs at least one word.
  for (const auto& c : cases) {
    ParsedCommandLine parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
        << c.args.back() << ": " << std::get<UsageError>(parsed).text;
    const auto& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.mode, Mode::kKeybindings) << c.args.back();
    EXPECT_EQ(line.layout, c.layout) << c.args.back();
    EXPECT_EQ(line.config, std::nullopt) << c.args.back();
  }
  EXPECT_EQ(std::get<CommandLine>(parse({"m"})).layout, std::nullopt);
}

// Tries --wait on both sides of the mode, as the parser checks the two orders in different places:
// the mode looks back at the settings given so far, the setting looks at the mode. '--wait --learn
// --wait' goes through both.
TEST(CommandLine, WaitGoesWithARunAndWithLearn) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{"--wait", "-p", "pad", "m"}, Mode::kRun},
      {{"m", "--wa"}, Mode::kRun},
      {{"--learn", "--wait"}, Mode::kLearn},
      {{"--wait", "--learn", "--wait"}, Mode::kLearn},
  };
  for (const auto& c : cases) {
    ParsedCommandLine parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << c.args.front();
    EXPECT_TRUE(std::get<CommandLine>(parsed).wait);
    EXPECT_EQ(std::get<CommandLine>(parsed).mode, c.mode);
  }
  EXPECT_FALSE(std::get<CommandLine>(parse({"m"})).wait);
}

// --reload is allowed in a normal run alone, so no row names a mode; the refusals are in the table
// above. '--re' is a prefix of no other long name. The last row repeats the option and adds
// --wait, since the two may stand together.
TEST(CommandLine, ReloadGoesWithARun) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--reload", "m"},
           {"m", "--re"},
           {"--wait", "--reload", "-p", "pad", "m", "--reload"}}) {
    ParsedCommandLine parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << args.front();
    EXPECT_TRUE(std::get<CommandLine>(parsed).reload);
    EXPECT_EQ(std::get<CommandLine>(parsed).mode, Mode::kRun);
  }
  EXPECT_FALSE(std::get<CommandLine>(parse({"m"})).reload);
  // --wait and --reload share one assignment in the parser, which picks the field by the option;
  // this makes sure that --wait does not set reload.
  EXPECT_FALSE(std::get<CommandLine>(parse({"--wait", "m"})).reload);
}

// Both requests act as soon as they are read. '-h -b ALSA' stops before the wrong choice,
// '--frobnicate -h' drops the unknown word collected before it, and '-vh' finds h inside a
// cluster. '--version --list' stops before the second mode could be refused, whereas the reverse
// order is in the table of rejected lines.
TEST(CommandLine, HelpAndVersionWinWithoutAPathAndBeforeLaterErrors) {
  struct {
    std::vector<std::string> args;
    bool version;
  } cases[] = {
      {{"-h"}, false},
      {{"--help"}, false},
      {{"--he"}, false},
      {{"-vh"}, false},
      {{"a", "-h", "b"}, false},
      {{"-h", "-b", "ALSA"}, false},
      {{"--frobnicate", "-h"}, false},
      {{"--version"}, true},
      {{"--vers"}, true},
      {{"a.yaml", "--version", "b.yaml"}, true},
      {{"--version", "--list"}, true},  // as argparse: what comes first acts first
      {{"-h", "--version"}, false},
  };
  for (const auto& c : cases) {
    ParsedCommandLine parsed = parse(c.args);
    if (c.version) {
      ASSERT_TRUE(std::holds_alternative<VersionRequest>(parsed)) << c.args.front();
      EXPECT_EQ(std::get<VersionRequest>(parsed).text, "tessilo 1.2.3\n");
    } else {
      ASSERT_TRUE(std::holds_alternative<HelpRequest>(parsed)) << c.args.front();
      EXPECT_EQ(std::get<HelpRequest>(parsed).text, help_text());
    }
  }
}

// The modes stand in one group, joined by ' | ', which breaks inside its brackets between two
// modes. [CONFIG] begins a line of its own. Options with a short name appear with that alone, and
// continuation lines are indented by 15 columns, the length of 'usage: tessilo '.
TEST(CommandLine, UsageIsWrappedAsArgparseWrapsIt) {
  EXPECT_EQ(usage_text(),
            "usage: tessilo [-h] [-b {alsa,coremidi,jack,windowsmm}] [-p PORT] [-v]\n"
            "               [--wait] [--reload]\n"
            "               [--check | --list | --learn | --keybindings [LAYOUT] |\n"
            "               --version]\n"
            "               [CONFIG]\n");
}

// The order is that of the option table, with the usage line first and CONFIG in its own section.
// Help texts begin after 24 columns; an option form too long for that, such as '--keybindings
// [LAYOUT]', puts its text on the next line.
TEST(CommandLine, HelpListsEveryArgumentWithItsText) {
  EXPECT_EQ(help_text(),
            usage_text() +
                "\n"
                "Execute external commands when specific MIDI messages are received.\n"
                "\n"
                "positional arguments:\n"
                "  CONFIG                Configuration file in YAML syntax.\n"
                "\n"
                "options:\n"
                "  -h, --help            show this help message and exit\n"
                "  -b {alsa,coremidi,jack,windowsmm}, --backend {alsa,coremidi,jack,windowsmm}\n"
                "                        MIDI backend API (default: OS dependent)\n"
                "  -p PORT, --port PORT  MIDI input port name or number (default: open virtual "
                "input)\n"
                "  -v, --verbose         verbose output\n"
                "  --wait                wait for the MIDI input port that --port names to "
                "appear\n"
                "  --reload              load the mapping file again when it is saved\n"
                "  --check               check the mapping file and keybindings.json, report "
                "every problem and exit\n"
                "  --list                list the MIDI input ports and exit\n"
                "  --learn               print a mapping entry for each MIDI message received; "
                "CONFIG is optional\n"
                "  --keybindings [LAYOUT]\n"
                "                        print a keybindings.json for the keyboard layout LAYOUT "
                "(default: the layout in use) and exit\n"
                "  --version             show program's version number and exit\n");
}

}  // namespace
}  // namespace tessilo
