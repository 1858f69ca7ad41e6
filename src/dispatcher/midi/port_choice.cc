/*
 * Turns a port text into the index of one MIDI input port, or into the reason why there is none.
 * pick_port() leads: match_port() narrows the names to candidates, a single one is taken at once,
 * and several go to choose_port(), which asks until it gets a listed number or the input ends.
 * Indices refer to the caller's `names` throughout, so that list must not change between the match
 * and the opening.
 */
#include "midi/port_choice.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "text/text.h"

namespace tessilo {

std::string port_list(const std::vector<std::string>& names) {
  if (names.empty()) return "there are no MIDI input ports";
  std::string out = "the ports are:";
  for (size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{} {}: {}", i ? "," : "", i, escaped_text(names[i]));
  return out;
}

bool is_port_number(std::string_view port_text) {
  const std::string_view text = trim(port_text);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

PortMatch match_port(std::string_view port_text, const std::vector<std::string>& names) {
  PortMatch match;
  std::string_view text = trim(port_text);
  if (is_port_number(text)) {
    // Leading zeros go, so "002" becomes "2"; a text of zeros alone has nothing left and stands
    // for "0".
    size_t digits_end = text.find_first_not_of('0');
    std::string_view digits = digits_end == std::string_view::npos ? "0" : text.substr(digits_end);
    // Nine digits, at most 999999999, fit an unsigned long, so std::stoul cannot throw; a longer
    // number is refused by its length.
    if (digits.size() <= 9 && std::stoul(std::string(digits)) < names.size()) {
      match.candidates.push_back(std::stoul(std::string(digits)));
    } else {
      match.reason =
          fmt::format("there is no MIDI input port number {}; {}", text, port_list(names));
    }
    // A number is final: "5" is not looked for inside the names when there is no port 5.
    return match;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == port_text) match.candidates.push_back(i);
  }
  // An exact name wins over names that merely contain it, but ports that share the name all stay
  // candidates.
  if (!match.candidates.empty()) return match;
  // An empty text is contained in every name and so matches all ports.
  std::string wanted = ascii_lower(port_text);
  for (size_t i = 0; i < names.size(); ++i) {
    if (ascii_lower(names[i]).find(wanted) != std::string::npos) match.candidates.push_back(i);
  }
  if (match.candidates.empty()) {
    match.reason = fmt::format("no MIDI input port matches '{}'; {}", port_text, port_list(names));
  }
  return match;
}

std::optional<size_t> choose_port(std::string_view heading, const std::vector<std::string>& names,
                                  const std::vector<size_t>& candidates, const ReadLine& read_line,
                                  std::ostream& out) {
  out << heading << '\n';
  for (size_t index : candidates)
    out << "  " << index << ": " << escaped_text(names[index]) << '\n';
  for (;;) {
    out << "Number of the port to open (Control-C to cancel): " << std::flush;
    std::optional<std::string> answer = read_line();
    if (!answer) return std::nullopt;
    std::string_view text = trim(*answer);
    for (size_t index : candidates) {
      // Compared as text with the candidates alone: "02" is refused, and so is an existing port
      // that was not listed.
      if (text == std::to_string(index)) return index;
    }
    out << "Please enter one of the numbers listed.\n";
  }
}

std::variant<std::size_t, PortFailed, PortCancelled> pick_port(
    const std::optional<std::string>& port_text, const std::vector<std::string>& names,
    const ReadLine& read_line, std::ostream& out) {
  // The heading opens the list at the console; the question goes to the caller if no answer comes.
  std::string heading;
  std::string question;
  std::vector<std::size_t> candidates;
  if (port_text) {
    PortMatch match = match_port(*port_text, names);
    if (match.candidates.empty()) return PortFailed{match.reason};
    if (match.candidates.size() == 1) return match.candidates.front();
    candidates = match.candidates;
    heading = fmt::format("Several MIDI input ports match '{}':", *port_text);
    question = fmt::format("'{}' matches {} MIDI input ports:", *port_text, candidates.size());
  } else {
    if (names.empty()) {
      return PortFailed{"this MIDI back end cannot create a virtual input port, and " +
                        port_list(names)};
    }
    for (std::size_t i = 0; i < names.size(); ++i) candidates.push_back(i);
    heading = "This MIDI back end cannot create a virtual input port. MIDI input ports:";
    question = "this MIDI back end cannot create a virtual input port, and no port was named:";
  }
  if (auto index = choose_port(heading, names, candidates, read_line, out)) return *index;
  // Repeats the candidates on one line, as the console's list may not be seen where the question
  // is reported.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    question += fmt::format("{} {}: {}", i ? "," : "", candidates[i], names[candidates[i]]);
  }
  return PortCancelled{question};
}

}  // namespace tessilo
