// The program from its command line to its exit status.
#ifndef TESSILO_DISPATCHER_APP_APP_H_
#define TESSILO_DISPATCHER_APP_APP_H_

#include <optional>
#include <string>

#include "cli/command_line.h"

namespace tessilo {

// The run: opens the MIDI input, loads the mapping file into the handler and
// types until Control-C. Returns the message for an input that could not be
// opened; mapping-file failures (ConfigError) leave it.
std::optional<std::string> dispatcher_main(const CommandLine& command_line);

// The whole process: binds the key sender, parses the command line, runs its
// mode and turns every outcome into an exit status (0, 1 or 2).
int program_entry(int argc, char** argv);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_APP_APP_H_
