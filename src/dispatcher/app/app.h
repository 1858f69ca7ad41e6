// The program from its command line to its exit status.
#ifndef TESSILO_DISPATCHER_APP_APP_H_
#define TESSILO_DISPATCHER_APP_APP_H_

#include <optional>
#include <string>

#include "cli/command_line.h"

namespace tessilo {

// Sets up logging, opens the MIDI input, builds the handler from the mapping
// file, attaches it and idles until Control-C; then closes the port and
// releases the input before the handler. Returns the message for an input
// that could not be opened, nothing otherwise (also when the opening was
// cancelled). Mapping-file failures (ConfigError) leave it.
std::optional<std::string> dispatcher_main(const CommandLine& command_line);

// The whole process: binds the key sender, parses the command line, runs
// dispatcher_main and turns every outcome into an exit status (0, 1 or 2).
int program_entry(int argc, char** argv);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_APP_APP_H_
