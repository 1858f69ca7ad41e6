// The command line: one positional mapping-file path and the options -h/--help,
// -b/--backend, -p/--port and -v/--verbose, in the forms users know from
// argparse-style tools: options before or after the path, `-pVALUE`,
// `--port=VALUE`, long options shortened to any unambiguous prefix, the last
// of a repeated option counts, `--` ends the options.
#ifndef TESSILO_DISPATCHER_COMMAND_LINE_H_
#define TESSILO_DISPATCHER_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessilo {

struct CommandLine {
  std::optional<std::string> backend;  // one of the four back-end words
  std::optional<std::string> port;     // as typed: a port name or number
  bool verbose = false;
  std::string config;  // the mapping file's path, as typed
};

// -h/--help: the text to print on standard output, exit status 0.
struct HelpRequest {
  std::string text;
};

// A malformed command line: the text (usage line and error) to print on
// standard error, exit status 2.
struct UsageError {
  std::string text;
};

using ParsedCommandLine = std::variant<CommandLine, HelpRequest, UsageError>;

// `args` excludes the program's name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

extern const std::string_view USAGE_LINE;
extern const std::string_view HELP_TEXT;

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_COMMAND_LINE_H_
