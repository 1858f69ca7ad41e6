// The layout of argparse's usage line and help entries, as Python's argparse
// prints them on an 80-column terminal, so that the help reads as users of
// argparse-based tools expect. Knows nothing of the options themselves.
#ifndef TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_
#define TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_

#include <string>
#include <string_view>
#include <vector>

namespace tessilo {

// "usage: PROGRAM PART PART ...\n": the parts after the program's name while
// they fit in 78 columns, the rest on lines of their own indented under the
// first part; `positional` last, on a line of its own once the parts took
// more than one line.
std::string usage_layout(std::string_view program, const std::vector<std::string>& parts,
                         std::string_view positional);

// The parts that argparse wraps a usage text at (its pattern
// `\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+`): a bracket runs to the first
// closing bracket that a blank or the end follows, so a group that holds a
// bracketed value ("[--a | --b [X] | --c]") breaks after that value.
std::vector<std::string> usage_parts(std::string_view text);

// One argument of the help: "  FORM", then its help text from column 24, or
// from column 24 of the next line when the form leaves less than two blanks.
std::string help_entry(std::string_view form, std::string_view help);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_CLI_HELP_LAYOUT_H_
