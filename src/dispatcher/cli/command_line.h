// The command line: one positional mapping-file path and the options -h/--help,
// -b/--backend, -p/--port, -v/--verbose, --wait and --reload, with the modes
// --check, --list, --learn, --keybindings [LAYOUT] and --version beside a normal run, in the
// forms users know from argparse-style tools: options before or after the path, `-pVALUE`,
// `--port=VALUE`, long options shortened to any unambiguous prefix, the last
// of a repeated option counts, `--` ends the options.
#ifndef TESSILO_DISPATCHER_CLI_COMMAND_LINE_H_
#define TESSILO_DISPATCHER_CLI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessilo {

// What the program is asked to do. The modes exclude each other.
enum class Mode {
  kRun,          // listen and type: the program's main job
  kCheck,        // --check: the mapping file and keybindings.json checked, nothing opened
  kList,         // --list: the back end's MIDI input ports
  kLearn,        // --learn: a mapping entry printed for each message, nothing typed
  kKeybindings,  // --keybindings: a keybindings.json for a keyboard layout printed
};

struct CommandLine {
  std::optional<std::string> backend;  // one of the four back-end words
  std::optional<std::string> port;     // as typed: a port name or number
  bool verbose = false;
  // --wait: a port text that matches no port yet is waited for (a run and
  // --learn only).
  bool wait = false;
  // --reload: the mapping file is loaded again when it changes (a run only).
  bool reload = false;
  // The mapping file's path, as typed: always there for kRun and kCheck,
  // optional for kLearn, never for kList and kKeybindings.
  std::optional<std::string> config;
  // --keybindings LAYOUT, as typed; absent: the layout in use.
  std::optional<std::string> layout;
  Mode mode = Mode::kRun;
};

// -h/--help: the text to print on standard output, exit status 0.
struct HelpRequest {
  std::string text;
};

// --version: the text to print on standard output, exit status 0.
struct VersionRequest {
  std::string text;
};

// A malformed command line: the text (usage line and error) to print on
// standard error, exit status 2.
struct UsageError {
  std::string text;
};

using ParsedCommandLine = std::variant<CommandLine, HelpRequest, VersionRequest, UsageError>;

// Parses `args` (without the program's name); `version` is what --version
// shows after the program's name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::string_view version);

// Returns the usage line (wrapped as argparse wraps it, with its line end) and
// the whole help text that -h prints.
const std::string& usage_text();
const std::string& help_text();

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_CLI_COMMAND_LINE_H_
