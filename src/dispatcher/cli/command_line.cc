/*
 * Turns the argument vector into one of four results: a filled CommandLine, a help text, a version
 * text or a usage error. One table of options drives both the lookup while parsing and the usage
 * and help texts. The parser reads the words from left to right with one shared cursor, which an
 * option also moves when it takes the next word as its value. Malformed input is thrown from
 * inside the parser and turned into a UsageError in one place. Words that fit nowhere are
 * collected instead and reported after the last word, so a later -h still wins.
 */
#include "cli/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "cli/help_layout.h"
#include "midi/midi_backend.h"

namespace tessilo {
namespace {

constexpr std::string_view PROGRAM = "tessilo";
constexpr std::string_view DESCRIPTION =
    "Execute external commands when specific MIDI messages are received.";
constexpr std::string_view CONFIG_NAME = "CONFIG";
constexpr std::string_view CONFIG_HELP = "Configuration file in YAML syntax.";

// kOptionalValue: the next word when it is no option, as argparse's nargs='?'.
enum class Takes { kNothing, kValue, kOptionalValue };
// A setting combines with every other option; of the modes only one may be
// given.
enum class Role { kSetting, kMode };
enum class OptionId {
  kHelp,
  kBackend,
  kPort,
  kVerbose,
  kWait,
  kReload,
  kCheck,
  kList,
  kLearn,
  kKeybindings,
  kVersion
};

// The back-end words as the command line offers them: BACKEND_MAP's, sorted.
constexpr auto BACKEND_CHOICES = [] {
  std::array<std::string_view, BACKEND_MAP.size()> words{};
  for (std::size_t i = 0; i < BACKEND_MAP.size(); ++i) words[i] = BACKEND_MAP[i].first;
  std::sort(words.begin(), words.end());
  return words;
}();

// A new row also needs its OptionId, a larger array size and a case in apply(). The parser keeps
// and compares pointers to the rows, so a row's address is the option's identity.
struct OptionSpec {
  OptionId id;
  char short_name;  // '\0': none
  std::string_view long_name;
  Takes takes;
  std::string_view metavar;                   // for a value without choices
  std::span<const std::string_view> choices;  // empty: any value
  std::string_view help;
  // -h is a setting, so '--list -h' shows the help, while --version is a mode, so '--list
  // --version' is refused.
  Role role;
};

// In the order in which the help lists them.
constexpr std::array<OptionSpec, 11> OPTIONS = {{
    {OptionId::kHelp,
     'h',
     "help",
     Takes::kNothing,
     {},
     {},
     "show this help message and exit",
     Role::kSetting},
    {OptionId::kBackend,
     'b',
     "backend",
     Takes::kValue,
     {},
     BACKEND_CHOICES,
     "MIDI backend API (default: OS dependent)",
     Role::kSetting},
    {OptionId::kPort,
     'p',
     "port",
     Takes::kValue,
     "PORT",
     {},
     "MIDI input port name or number (default: open virtual input)",
     Role::kSetting},
    {OptionId::kVerbose, 'v', "verbose", Takes::kNothing, {}, {}, "verbose output", Role::kSetting},
    {OptionId::kWait,
     '\0',
     "wait",
     Takes::kNothing,
     {},
     {},
     "wait for the MIDI input port that --port names to appear",
     Role::kSetting},
    {OptionId::kReload,
     '\0',
     "reload",
     Takes::kNothing,
     {},
     {},
     "load the mapping file again when it is saved",
     Role::kSetting},
    {OptionId::kCheck,
     '\0',
     "check",
     Takes::kNothing,
     {},
     {},
     "check the mapping file and keybindings.json, report every problem and exit",
     Role::kMode},
    {OptionId::kList,
     '\0',
     "list",
     Takes::kNothing,
     {},
     {},
     "list the MIDI input ports and exit",
     Role::kMode},
    {OptionId::kLearn,
     '\0',
     "learn",
     Takes::kNothing,
     {},
     {},
     "print a mapping entry for each MIDI message received; CONFIG is optional",
     Role::kMode},
    {OptionId::kKeybindings,
     '\0',
     "keybindings",
     Takes::kOptionalValue,
     "LAYOUT",
     {},
     "print a keybindings.json for the keyboard layout LAYOUT (default: the layout in use) and "
     "exit",
     Role::kMode},
    {OptionId::kVersion,
     '\0',
     "version",
     Takes::kNothing,
     {},
     {},
     "show program's version number and exit",
     Role::kMode},
}};

// How a value is shown: the metavar, or the choices in braces.
std::string value_name(const OptionSpec& option) {
  if (option.choices.empty()) return std::string(option.metavar);
  std::string out = "{";
  for (std::size_t i = 0; i < option.choices.size(); ++i) {
    out += (i ? "," : "") + std::string(option.choices[i]);
  }
  return out + "}";
}

std::string display_name(const OptionSpec& option) {
  std::string name = "--" + std::string(option.long_name);
  return option.short_name ? fmt::format("-{}/{}", option.short_name, name) : name;
}

// " PORT", " [LAYOUT]" or nothing, behind the option's name.
std::string value_form(const OptionSpec& option) {
  switch (option.takes) {
    case Takes::kNothing:
      return "";
    case Takes::kValue:
      return " " + value_name(option);
    case Takes::kOptionalValue:
      return " [" + value_name(option) + "]";
  }
  return "";
}

// "-p PORT" in the usage line.
std::string usage_form(const OptionSpec& option) {
  std::string form = option.short_name ? fmt::format("-{}", option.short_name)
                                       : "--" + std::string(option.long_name);
  return form + value_form(option);
}

// "-p PORT, --port PORT" in the help.
std::string help_form(const OptionSpec& option) {
  std::string value = value_form(option);
  std::string form = "--" + std::string(option.long_name) + value;
  return option.short_name ? fmt::format("-{}{}, {}", option.short_name, value, form) : form;
}

// The usage line as argparse lays it out, the modes as one group.
std::string make_usage_text() {
  std::string optionals;
  std::string modes;
  for (const auto& option : OPTIONS) {
    if (option.role == Role::kMode) {
      modes += (modes.empty() ? "" : " | ") + usage_form(option);
    } else {
      optionals += "[" + usage_form(option) + "] ";
    }
  }
  return usage_layout(PROGRAM, usage_parts(optionals + "[" + modes + "]"),
                      "[" + std::string(CONFIG_NAME) + "]");
}

std::string make_help_text() {
  std::string text = usage_text() + "\n" + std::string(DESCRIPTION) + "\n\n";
  text += "positional arguments:\n" + help_entry(CONFIG_NAME, CONFIG_HELP) + "\noptions:\n";
  for (const auto& option : OPTIONS) text += help_entry(help_form(option), option.help);
  return text;
}

// The test for '\0' keeps a NUL character inside a word from matching the first option without a
// short name. The pointer returned refers into OPTIONS; null means no match.
const OptionSpec* find_short(char name) {
  for (const auto& option : OPTIONS) {
    if (option.short_name != '\0' && option.short_name == name) return &option;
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
    if (option.long_name == prefix) return &option;
    if (option.long_name.starts_with(prefix)) candidates.push_back(&option);
  }
  // Several matches are an error, none is left to the caller: '--l' throws with '--list, --learn',
  // '--frobnicate' gives null. An empty prefix, as in '--=x', begins every name and is therefore
  // ambiguous.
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
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (dot == std::string_view::npos) return is_digits(rest);
  // all_of is true for an empty range, so '-.5' passes with no digit before the dot. The size
  // check demands at least one after it, so '-5.' is no number and counts as an option.
  return is_digits(rest.substr(0, dot)) && rest.size() > dot + 1 && is_digits(rest.substr(dot + 1));
}

// A lone '-' is a value, as its size is 1. '--' does count as an option, so '-p --' finds no
// value.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && !looks_like_negative_number(word);
}

Mode mode_of(OptionId id) {
  switch (id) {
    case OptionId::kCheck:
      return Mode::kCheck;
    case OptionId::kList:
      return Mode::kList;
    case OptionId::kLearn:
      return Mode::kLearn;
    case OptionId::kKeybindings:
      return Mode::kKeybindings;
    default:
      return Mode::kRun;
  }
}

// What an option that ends the parsing asks for.
enum class Ends { kNo, kHelp, kVersion };

// Good for one run(): the cursor and the collected words are not reset. It refers to the caller's
// vector and version text, which must outlive it.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, std::string_view version)
      : args_(args), version_(version) {}

  ParsedCommandLine run() {
    try {
      return parse();
    } catch (const Malformed& malformed) {
      return UsageError{fmt::format("{}{}: error: {}\n", usage_text(), PROGRAM, malformed.message)};
    }
  }

 private:
  ParsedCommandLine parse() {
    bool options_ended = false;
    while (next_ < args_.size()) {
      // The cursor moves on before the word is handled, so a value taken during that handling is
      // the word after it, and the loop does not see it again.
      const std::string& word = args_[next_++];
      Ends ends = Ends::kNo;
      // The first '--' is dropped and turns every later word into a positional one, a second '--'
      // included.
      if (!options_ended && word == "--") {
        options_ended = true;
      } else if (!options_ended && word.starts_with("--")) {
        ends = long_option(word);
      } else if (!options_ended && looks_like_option(word)) {
        ends = short_options(word);
      } else {
        positional(word);
      }
      // Returning at once leaves later words unread and drops what was collected: '--frobnicate
      // -h' gives the help, and no path is needed.
      if (ends == Ends::kHelp) return HelpRequest{help_text()};
      if (ends == Ends::kVersion) return VersionRequest{fmt::format("{} {}\n", PROGRAM, version_)};
    }
    // This must come before the test of unrecognized_, to which it may add the path. It also makes
    // a missing path the first complaint: '-x' alone reports CONFIG as required, not -x as
    // unknown.
    check_config();
    if (!unrecognized_.empty()) {
      std::string list;
      for (const auto& word : unrecognized_) list += (list.empty() ? "" : " ") + word;
      throw Malformed{"unrecognized arguments: " + list};
    }
    return result_;
  }

  void positional(const std::string& word) {
    if (result_.config) {
      unrecognized_.push_back(word);
      return;
    }
    result_.config = word;
  }

  // A normal run and --check need the path, --learn may take one, --list
  // and --keybindings take none.
  void check_config() {
    switch (result_.mode) {
      case Mode::kRun:
      case Mode::kCheck:
        if (!result_.config) {
          throw Malformed{fmt::format("the following arguments are required: {}", CONFIG_NAME)};
        }
        break;
      case Mode::kList:
      case Mode::kKeybindings:
        // Put in front, so that 'a.yaml --list b.yaml' reports 'a.yaml b.yaml'. The path is copied
        // before the reset below empties it.
        if (result_.config) unrecognized_.insert(unrecognized_.begin(), *result_.config);
        result_.config.reset();
        break;
      case Mode::kLearn:
        break;
    }
  }

  Ends long_option(const std::string& word) {
    auto body = std::string_view(word).substr(2);
    std::optional<std::string> joined;
    // The first '=' splits: '--port=a=b' gives the value 'a=b'. '--port=' gives an empty string,
    // which is still a value and not the same as none.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      joined = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const OptionSpec* option = find_long(body, std::string_view(word).substr(0, 2 + body.size()));
    if (!option) {
      unrecognized_.push_back(word);
      return Ends::kNo;
    }
    return apply(*option, joined);
  }

  // A word such as -v, -vp NAME, -pNAME or -p=NAME.
  Ends short_options(const std::string& word) {
    // Each letter is an option until one takes a value and claims the rest: in '-vpx', v is
    // applied at i = 1, then p at i = 2 with the rest 'x'.
    for (size_t i = 1; i < word.size(); ++i) {
      const OptionSpec* option = find_short(word[i]);
      if (!option) {
        // The rest of a cluster that names no option of ours.
        unrecognized_.push_back(i == 1 ? word : word.substr(i).insert(0, 1, '-'));
        return Ends::kNo;
      }
      std::string rest = word.substr(i + 1);
      if (option->takes == Takes::kValue) {
        if (rest.starts_with("=")) rest.erase(0, 1);
        // A 'p' at the end of the word has no value of its own, so the next word is taken. In
        // '-p=' the rest is empty too, but i + 1 is 2 and the size 3, so the empty string counts
        // as the value.
        return apply(*option, rest.empty() && i + 1 == word.size()
                                  ? std::nullopt
                                  : std::optional<std::string>(rest));
      }
      if (Ends ends = apply(*option, std::nullopt); ends != Ends::kNo) return ends;
      // Tested after the option has acted, so '-h=x' still shows the help, while '-v=yes' is
      // refused with 'yes'.
      if (rest.starts_with("=")) {
        throw Malformed{fmt::format("argument {}: ignored explicit argument '{}'",
                                    display_name(*option), rest.substr(1))};
      }
    }
    return Ends::kNo;
  }

  // Carries out one option for both the long and the short forms. `joined` is the value inside the
  // same word; without it a value comes from the next word.
  Ends apply(const OptionSpec& option, const std::optional<std::string>& joined) {
    if (option.takes == Takes::kNothing && joined) {
      throw Malformed{fmt::format("argument {}: ignored explicit argument '{}'",
                                  display_name(option), *joined)};
    }
    if (option.role == Role::kMode) {
      // The addresses are compared, so the same mode may be repeated. The loop then checks the
      // settings given earlier; the check at --wait and --reload covers the other order.
      if (mode_option_ && mode_option_ != &option) refuse(option, *mode_option_);
      for (const OptionSpec* setting : limited_) {
        if (!goes_with(setting->id, option.id)) refuse(option, *setting);
      }
      mode_option_ = &option;
    }
    switch (option.id) {
      case OptionId::kHelp:
        return Ends::kHelp;
      case OptionId::kVersion:
        return Ends::kVersion;
      case OptionId::kVerbose:
        result_.verbose = true;
        return Ends::kNo;
      case OptionId::kWait:
      case OptionId::kReload:
        if (mode_option_ && !goes_with(option.id, mode_option_->id)) refuse(option, *mode_option_);
        limited_.push_back(&option);
        (option.id == OptionId::kWait ? result_.wait : result_.reload) = true;
        return Ends::kNo;
      case OptionId::kCheck:
      case OptionId::kList:
      case OptionId::kLearn:
        result_.mode = mode_of(option.id);
        return Ends::kNo;
      case OptionId::kKeybindings:
        result_.mode = mode_of(option.id);
        // An empty joined value counts, so the next word stays untouched after '--keybindings='. A
        // repeated option without a value sets the layout back to absent.
        result_.layout = joined ? joined : take_optional_value();
        return Ends::kNo;
      case OptionId::kBackend:
      case OptionId::kPort:
        break;
    }
    std::string value = joined ? *joined : take_value(option);
    // The comparison is exact, so 'ALSA' and an empty string are both refused; --port has no
    // choices and accepts any text.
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
    return Ends::kNo;
  }

  // Two options that exclude each other, `option` the later one.
  [[noreturn]] static void refuse(const OptionSpec& option, const OptionSpec& earlier) {
    throw Malformed{fmt::format("argument {}: not allowed with argument {}", display_name(option),
                                display_name(earlier))};
  }

  // Whether a setting goes with a mode other than a run: --wait with
  // --learn, which opens a port as a run does; --reload with none, as only a
  // run types from the mapping.
  static bool goes_with(OptionId setting, OptionId mode) {
    switch (setting) {
      case OptionId::kWait:
        return mode == OptionId::kLearn;
      case OptionId::kReload:
        return false;
      default:
        return true;
    }
  }

  std::optional<std::string> take_optional_value() {
    // The cursor stays on a word that looks like an option, so the loop parses it next. Any other
    // word is taken, even one meant as the path: '--keybindings a.yaml' makes a.yaml the layout.
    if (next_ >= args_.size() || looks_like_option(args_[next_])) return std::nullopt;
    return args_[next_++];
  }

  std::string take_value(const OptionSpec& option) {
    // '-1' and '-' pass as values, an option does not: '-p -v' throws instead of making '-v' the
    // port.
    if (next_ >= args_.size() || looks_like_option(args_[next_])) {
      throw Malformed{fmt::format("argument {}: expected one argument", display_name(option))};
    }
    return args_[next_++];
  }

  const std::vector<std::string>& args_;
  std::string_view version_;
  size_t next_ = 0;
  CommandLine result_;
  const OptionSpec* mode_option_ = nullptr;
  std::vector<const OptionSpec*> limited_;  // the settings given that goes_with() limits
  std::vector<std::string> unrecognized_;
};

}  // namespace

const std::string& usage_text() {
  // Built on the first call; later calls return the same string, which lives until the program
  // ends.
  static const std::string text = make_usage_text();
  return text;
}

const std::string& help_text() {
  static const std::string text = make_help_text();
  return text;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::string_view version) {
  // The results own their strings, so they stay valid after `args` and `version` are gone.
  return Parser(args, version).run();
}

}  // namespace tessilo
