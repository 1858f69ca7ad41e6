// The layout of argparse's usage line and help entries, as Python's argparse
// prints them on an 80-column terminal, so that the help reads as users of
// argparse-based tools expect. Knows nothing of the options themselves.
#ifndef TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_
#define TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_

#include <string>
#include <string_view>
#include <vector>

namespace tessilo {

// Returns "usage: PROGRAM PART PART ...\n", wrapped at 78 columns under the
// first part; `positional` last, on a line of its own once the parts wrap.
std::string usage_layout(std::string_view program, const std::vector<std::string>& parts,
                         std::string_view positional);

// Splits `text` where argparse wraps a usage text (its pattern
// `\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+`), so "[--a | --b [X] | --c]" breaks after [X].
std::vector<std::string> usage_parts(std::string_view text);

// Returns one argument of the help: "  FORM", then `help` from column 24, on
// the next line when the form leaves less than two blanks.
std::string help_entry(std::string_view form, std::string_view help);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_
