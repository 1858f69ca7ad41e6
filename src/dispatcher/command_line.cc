/*
 * Turns the program's arguments into settings, a request for help or an error text, without
 * printing or exiting itself. A single left-to-right pass looks each option up in a constant
 * table, stores its value at once and sets unknown words aside until the end. Errors in an
 * option's use are thrown from any depth and become a returned value in one place, so the caller
 * sees no Malformed exception. Help ends the pass where it is met, so what stands after it is
 * never examined.
 */
#include "dispatcher/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

namespace tessilo {

// Also opens every error text. HELP_TEXT repeats this line, and both repeat the names in
// BACKEND_CHOICES, so a change to the options has to be made in each.
const std::string_view USAGE_LINE =
    "usage: tessilo [-h] [-b {alsa,coremidi,jack,windowsmm}] [-p PORT] [-v] CONFIG\n";

const std::string_view HELP_TEXT =
    "usage: tessilo [-h] [-b {alsa,coremidi,jack,windowsmm}] [-p PORT] [-v] CONFIG\n"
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
    "  -p PORT, --port PORT  MIDI input port name or number (default: open virtual input)\n"
    "  -v, --verbose         verbose output\n";

namespace {

enum class Takes { kNothing, kValue };
enum class OptionId { kHelp, kBackend, kPort, kVerbose };

struct OptionSpec {
  OptionId id;
  char short_name;
  std::string_view long_name;
  Takes takes;
  // Refers to an array it doesn't own, which must outlive the table; BACKEND_CHOICES does, having
  // static storage.
  std::span<const std::string_view> choices;  // empty: any value
};

constexpr std::array<std::string_view, 4> BACKEND_CHOICES = {"alsa", "coremidi", "jack",
                                                             "windowsmm"};

// A new row needs a branch in apply() too: there a flag other than help sets verbose, and a value
// not meant for the backend goes to port.
constexpr std::array<OptionSpec, 4> OPTIONS = {{
    {OptionId::kHelp, 'h', "help", Takes::kNothing, {}},
    {OptionId::kBackend, 'b', "backend", Takes::kValue, BACKEND_CHOICES},
    {OptionId::kPort, 'p', "port", Takes::kValue, {}},
    {OptionId::kVerbose, 'v', "verbose", Takes::kNothing, {}},
}};

std::string display_name(const OptionSpec& option) {
  return fmt::format("-{}/--{}", option.short_name, option.long_name);
}

// The pointer leads into OPTIONS and stays valid for the whole run; null means no such option.
const OptionSpec* find_short(char name) {
  for (const auto& option : OPTIONS) {
    if (option.short_name == name) return &option;
  }
  return nullptr;
}

// Thrown inside the parser for a malformed command line; becomes UsageError.
struct Malformed {
  std::string message;
};

// An exact long name, or the one long name that `prefix` begins.
const OptionSpec* find_long(std::string_view prefix, std::string_view as_typed) {
  std::vector<const OptionSpec*> candidates;
  for (const auto& option : OPTIONS) {
    // An exact name wins at once, even if a longer name should also begin with it.
    if (option.long_name == prefix) return &option;
    if (option.long_name.starts_with(prefix)) candidates.push_back(&option);
  }
  // The four names start with different letters, so one letter is enough to pick one. An empty
  // prefix, as in "--=x", matches all four and is reported as ambiguous.
  if (candidates.size() > 1) {
    std::string names;
    for (const auto* option : candidates) {
      if (!names.empty()) names += ", ";
      names += "--" + std::string(option->long_name);
    }
    throw Malformed{fmt::format("ambiguous option: {} could match {}", as_typed, names)};
  }
  return candidates.empty() ? nullptr : candidates.front();
}

// "-5" and "-.5" are values, not options: no option of ours looks like a number.
bool looks_like_negative_number(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  auto rest = word.substr(1);
  auto dot = rest.find('.');
  auto is_digits = [](std::string_view s) {
    // The parameter is unsigned char because isdigit is undefined for negative values other than
    // EOF.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (dot == std::string_view::npos) return is_digits(rest);
  // Digits may be missing before the dot but not after it: "-.5" is a number, "-5." isn't. A
  // second dot fails the digit test.
  return is_digits(rest.substr(0, dot)) && rest.size() > dot + 1 && is_digits(rest.substr(dot + 1));
}

// A lone "-" is an ordinary word, usable as a path or a value. "--" does count as an option here,
// so it can't be the separate value of -p.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && !looks_like_negative_number(word);
}

// Serves one command line: run() starts from the members' initial values and nothing resets them.
// The argument vector must outlive the object.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedCommandLine run() {
    try {
      return parse();
    } catch (const Malformed& malformed) {
      return UsageError{fmt::format("{}tessilo: error: {}\n", USAGE_LINE, malformed.message)};
    }
  }

 private:
  ParsedCommandLine parse() {
    bool options_ended = false;
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      // Only the first "--" is dropped; after it every word, a second "--" included, is
      // positional.
      if (!options_ended && word == "--") {
        options_ended = true;
      } else if (!options_ended && word.starts_with("--")) {
        if (long_option(word)) return HelpRequest{std::string(HELP_TEXT)};
      } else if (!options_ended && looks_like_option(word)) {
        if (short_options(word)) return HelpRequest{std::string(HELP_TEXT)};
      } else {
        positional(word);
      }
    }
    // A missing path is reported ahead of unknown words, so "-x" alone yields this error and not
    // the one about -x.
    if (!have_config_) throw Malformed{"the following arguments are required: CONFIG"};
    // Unknown words are reported only after the whole pass, so that one message names them all and
    // a later -h still gets its help.
    if (!unrecognized_.empty()) {
      std::string list;
      for (const auto& word : unrecognized_) list += (list.empty() ? "" : " ") + word;
      throw Malformed{"unrecognized arguments: " + list};
    }
    return result_;
  }

  void positional(const std::string& word) {
    if (have_config_) {
      unrecognized_.push_back(word);
      return;
    }
    result_.config = word;
    have_config_ = true;
  }

  // Returns true when help was asked for.
  bool long_option(const std::string& word) {
    auto body = std::string_view(word).substr(2);
    // Keeps "--port=" (an empty value) apart from "--port" (no value, so the next word is taken).
    std::optional<std::string> joined;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      joined = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    // The second argument is the word with its dashes but without "=VALUE", as the ambiguity
    // message shows it.
    const OptionSpec* option = find_long(body, std::string_view(word).substr(0, 2 + body.size()));
    if (!option) {
      unrecognized_.push_back(word);
      return false;
    }
    return apply(*option, joined);
  }

  // A word such as -v, -vp NAME, -pNAME or -p=NAME. Returns true for help.
  bool short_options(const std::string& word) {
    for (size_t i = 1; i < word.size(); ++i) {
      const OptionSpec* option = find_short(word[i]);
      // Options earlier in the cluster have already taken effect: "-vxp" sets verbose, then
      // records "-xp" as unrecognized.
      if (!option) {
        // The rest of a cluster that names no option of ours.
        unrecognized_.push_back(i == 1 ? word : word.substr(i).insert(0, 1, '-'));
        return false;
      }
      std::string rest = word.substr(i + 1);
      if (option->takes == Takes::kValue) {
        // Drops one "=" only, so "-p==x" gives "=x".
        if (rest.starts_with("=")) rest.erase(0, 1);
        // The length test tells "-p" from "-p=". Both leave rest empty, but only in "-p" is the
        // letter the word's last character, so only then is the next word consumed.
        return apply(*option, rest.empty() && i + 1 == word.size()
                                  ? std::nullopt
                                  : std::optional<std::string>(rest));
      }
      // Runs before the check for "=", so "-h=x" still shows the help while "-v=x" is an error.
      if (apply(*option, std::nullopt)) return true;
      if (rest.starts_with("=")) {
        throw Malformed{fmt::format("argument {}: ignored explicit argument '{}'",
                                    display_name(*option), rest.substr(1))};
      }
    }
    return false;
  }

  bool apply(const OptionSpec& option, const std::optional<std::string>& joined) {
    if (option.takes == Takes::kNothing) {
      if (joined) {
        throw Malformed{fmt::format("argument {}: ignored explicit argument '{}'",
                                    display_name(option), *joined)};
      }
      if (option.id == OptionId::kHelp) return true;
      result_.verbose = true;
      return false;
    }
    // A joined value is taken as it stands, even with a leading dash: "--port=-v" sets the port to
    // "-v", whereas "--port -v" is an error.
    std::string value = joined ? *joined : take_value(option);
    // The value is checked before it is stored, by exact and case-sensitive comparison.
    if (!option.choices.empty() &&
        std::find(option.choices.begin(), option.choices.end(), value) == option.choices.end()) {
      std::string choices;
      for (auto choice : option.choices) {
        choices += fmt::format("{}'{}'", choices.empty() ? "" : ", ", choice);
      }
      throw Malformed{fmt::format("argument {}: invalid choice: '{}' (choose from {})",
                                  display_name(option), value, choices)};
    }
    (option.id == OptionId::kBackend ? result_.backend : result_.port) = value;
    return false;
  }

  // Consumes the next word by advancing next_, so parse() doesn't meet the value again as a
  // positional.
  std::string take_value(const OptionSpec& option) {
    if (next_ >= args_.size() || looks_like_option(args_[next_])) {
      throw Malformed{fmt::format("argument {}: expected one argument", display_name(option))};
    }
    return args_[next_++];
  }

  const std::vector<std::string>& args_;
  // Index of the first word not yet consumed, moved on by both parse() and take_value().
  size_t next_ = 0;
  CommandLine result_;
  bool have_config_ = false;
  std::vector<std::string> unrecognized_;
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  return Parser(args).run();
}

}  // namespace tessilo
