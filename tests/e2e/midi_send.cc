// midi_send: sends MIDI messages through JACK, for tests and the demo.
//
// Each item (a command-line argument or, when none is given, a line of
// standard input, acted on as soon as it is read) is a message as hexadecimal
// bytes ("90 3c 64") or a pause ("sleep 50", in milliseconds). Blank lines and
// lines starting with '#' are skipped.
//
// Modes:
//   default       wait until the destination port exists, connect to it, send
//   --offer PORT  offer an output port of our own named PORT, print "ready",
//                 then send from it whatever standard input says; whoever
//                 connects to that port receives it
//   --list        print the MIDI output ports that an input can open, one
//                 "INDEX NAME" line each, in RtMidi's order
#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: midi_send [--to PORT | --offer PORT | --list] [--client NAME] [--timeout SEC] "
    "[ITEM...]\n"
    "  ITEM: hex bytes of one message (\"90 3c 64\") or \"sleep MS\"; without items,\n"
    "  one item per line of standard input.\n"
    "  --to PORT      destination (default \"tessilo:MIDI input\")\n"
    "  --offer PORT   offer an output port named PORT and send from it\n"
    "  --list         list the ports that a MIDI input can open\n"
    "  --client NAME  JACK client name (default \"midi_send\")\n"
    "  --timeout SEC  how long to wait for the destination (default 10)\n";

// RtMidi's JACK output hands messages to the next process cycle; this is
// several cycles of a 128-frame period, so nothing is cut off at exit.
constexpr auto kDrainTime = std::chrono::milliseconds(100);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

enum class Mode { kConnect, kOffer, kList };

struct Options {
  Mode mode = Mode::kConnect;
  std::string port = "tessilo:MIDI input";
  std::string client = "midi_send";
  double timeout_seconds = 10;
  std::vector<std::string> items;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n", message.c_str());
  std::exit(1);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// RtMidi reports through this instead of throwing; warnings are only shown.
void OnRtMidiError(RtMidiError::Type type, const std::string& text, void*) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
    std::fprintf(stderr, "midi_send: warning: %s\n", text.c_str());
    return;
  }
  Fail(text);
}

struct Item {
  std::vector<unsigned char> message;  // empty for a pause or a blank line
  std::chrono::milliseconds pause{0};
};

std::optional<Item> ParseItem(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  Item item;
  if (!(words >> word) || word.starts_with("#")) return item;
  if (word == "sleep") {
    long ms = -1;
    if (!(words >> ms) || ms < 0 || (words >> word)) return std::nullopt;
    item.pause = std::chrono::milliseconds(ms);
    return item;
  }
  do {
    std::size_t used = 0;
    unsigned long byte = 0;
    try {
      byte = std::stoul(word, &used, 16);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != word.size() || word.size() > 2 || byte > 0xff) return std::nullopt;
    item.message.push_back(static_cast<unsigned char>(byte));
  } while (words >> word);
  return item;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--to") {
      options.port = value();
    } else if (arg == "--offer") {
      options.mode = Mode::kOffer;
      options.port = value();
    } else if (arg == "--list") {
      options.mode = Mode::kList;
    } else if (arg == "--client") {
      options.client = value();
    } else if (arg == "--timeout") {
      options.timeout_seconds = std::atof(value().c_str());
    } else if (arg.size() > 2 && arg.starts_with("--")) {
      UsageError("unknown option " + arg);
    } else {
      options.items.push_back(arg);
    }
  }
  if (options.mode == Mode::kOffer && !options.items.empty()) {
    UsageError("--offer reads its items from standard input");
  }
  // Checked before anything is opened, so a typo costs no waiting.
  for (const std::string& item : options.items) {
    if (!ParseItem(item)) UsageError("not a message or a pause: '" + item + "'");
  }
  return options;
}

void Perform(RtMidiOut& out, const std::string& text) {
  const std::optional<Item> item = ParseItem(text);
  if (!item) Fail("not a message or a pause: '" + text + "'");
  if (!item->message.empty()) out.sendMessage(&item->message);
  if (item->pause.count() > 0) std::this_thread::sleep_for(item->pause);
}

std::optional<unsigned> FindPort(RtMidi& midi, const std::string& name) {
  const unsigned count = midi.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (midi.getPortName(i) == name) return i;
  }
  return std::nullopt;
}

unsigned WaitForPort(RtMidiOut& out, const Options& options) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
  for (;;) {
    if (std::optional<unsigned> index = FindPort(out, options.port)) return *index;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::ostringstream text;
      text << "port '" << options.port << "' did not appear within " << options.timeout_seconds
           << " s";
      Fail(text.str());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

int List(const Options& options) {
  RtMidiIn in(RtMidi::UNIX_JACK, options.client);
  in.setErrorCallback(OnRtMidiError);
  const unsigned count = in.getPortCount();
  for (unsigned i = 0; i < count; ++i) std::printf("%u %s\n", i, in.getPortName(i).c_str());
  return 0;
}

int Send(const Options& options) {
  RtMidiOut out(RtMidi::UNIX_JACK, options.client);
  out.setErrorCallback(OnRtMidiError);
  if (options.mode == Mode::kOffer) {
    out.openVirtualPort(options.port);
    std::printf("ready\n");
    std::fflush(stdout);
  } else {
    out.openPort(WaitForPort(out, options), "out");
  }
  if (options.items.empty()) {
    for (std::string line; std::getline(std::cin, line);) Perform(out, line);
  } else {
    for (const std::string& item : options.items) Perform(out, item);
  }
  std::this_thread::sleep_for(kDrainTime);
  out.closePort();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  return options.mode == Mode::kList ? List(options) : Send(options);
}
