// Choosing which existing MIDI input port to open: a port text's match among
// the back end's port names, or a question at the console when that leaves
// more than one (or when there is no port text at all). Apart from RtMidi.
#ifndef TESSILO_DISPATCHER_MIDI_PORT_CHOICE_H_
#define TESSILO_DISPATCHER_MIDI_PORT_CHOICE_H_

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessilo {

// Why no port could be opened.
struct PortFailed {
  std::string reason;
};
// The user ended the question (end of input, Control-C), or an interrupt
// came while the port opened.
struct PortCancelled {
  // The question that went unanswered, as in "'nano' matches 2 MIDI input
  // ports: 1: ..., 2: ..."; empty when none was asked.
  std::string question;
};

// What a port text designates among the port names: a number is that port;
// otherwise an exact name, else the ports whose names contain the text,
// letter case ignored.
struct PortMatch {
  std::vector<std::size_t> candidates;  // one: open it; several: ask; none: fail
  std::string reason;                   // why nothing matched
};
PortMatch match_port(std::string_view port_text, const std::vector<std::string>& names);

// Whether match_port() takes `port_text` as a port number: digits alone,
// white space around them aside.
bool is_port_number(std::string_view port_text);

// Asks which of `candidates` to open: the list and the prompt go to `out`,
// answers come from `read_line` until one is a listed number. Nothing when
// the input ends or the user presses Control-C.
using ReadLine = std::function<std::optional<std::string>()>;
std::optional<std::size_t> choose_port(std::string_view heading,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::size_t>& candidates,
                                       const ReadLine& read_line, std::ostream& out);

// The port to open among `names`: the one that `port_text` designates, or,
// without a port text (a back end that cannot create a virtual port), the one
// the user picks among all; asking through `read_line` and `out` when several
// are candidates.
std::variant<std::size_t, PortFailed, PortCancelled> pick_port(
    const std::optional<std::string>& port_text, const std::vector<std::string>& names,
    const ReadLine& read_line, std::ostream& out);

// "the ports are: 0: a, 1: b", or that there is none, for a reason text.
std::string port_list(const std::vector<std::string>& names);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_PORT_CHOICE_H_
