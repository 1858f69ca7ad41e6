// midi_send: sends MIDI messages through JACK or the ALSA sequencer, for
// tests and the demo.
//
// Each item (a command-line argument or, when none is given, a line of
// standard input, acted on as soon as it is read) is a message as hexadecimal
// bytes ("90 3c 64") or a pause ("sleep 50", in milliseconds). Blank lines and
// lines starting with '#' are skipped.
//
// Modes:
//   default       wait until the destination port exists, connect to it, send
//                 (from standard input: stay connected until it ends, as one
//                 controller that plays message after message)
//   --offer PORT  offer an output port of our own named PORT, print "ready",
//                 then send from it whatever standard input says, once
//                 something has connected to the port
//   --list        print the MIDI output ports that an input can open, one
//                 "INDEX NAME" line each, numbered as RtMidi numbers them
//
// Messages are delivered, not just queued: a pause starts once everything
// before it has reached the receiving port, and the program ends only after
// its last message has. Each back end's file says how it knows; RtMidi's
// output offers no way to know when a message has left.
//
// Once its messages are out (at the end for items on the command line, after
// each line that holds one for items from standard input), the JACK back end
// reports on standard output the
// receiving ports and the xruns near their deliveries:
//   delivered to 'tessilo:MIDI input' (clients of that name: tessilo), connected to: midi_send:out
//   xruns near a delivery: 0
// and with --stamps, before the last line, the frame time of each cycle that
// wrote with the index of its first message, and of each xrun:
//   period 128
//   cycle 1045632 first 0
//   xrun 1046016
#include "midi_send.h"

#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace midi_send {
namespace {

constexpr char USAGE[] =
    "usage: midi_send [--to PORT | --offer PORT | --list] [--backend jack|alsa] [--client NAME]\n"
    "                 [--timeout SEC] [--late-cycle MS] [--stamps] [ITEM...]\n"
    "  ITEM: hex bytes of one message (\"90 3c 64\") or \"sleep MS\"; without items,\n"
    "  one item per line of standard input.\n"
    "  --to PORT        destination, \"client:port\" (default \"tessilo:MIDI input\")\n"
    "  --offer PORT     offer an output port named PORT and send from it\n"
    "  --list           list the ports that a MIDI input can open\n"
    "  --backend NAME   jack (default) or alsa, the ALSA sequencer\n"
    "  --client NAME    client name (default \"midi_send\")\n"
    "  --timeout SEC    how long to wait for the destination or a connection (default 10)\n"
    "  --late-cycle MS  JACK: the cycle that writes the first message ends MS late\n"
    "  --stamps         JACK: each report lists the cycles that wrote and the xruns\n";

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(1);

std::string first_library_error;

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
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

Backend ParseBackend(const std::string& name) {
  if (name == "jack") return Backend::kJack;
  if (name == "alsa") return Backend::kAlsa;
  UsageError("unknown back end '" + name + "'");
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
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (arg == "--to") {
      options.port = value();
    } else if (arg == "--offer") {
      options.mode = Mode::kOffer;
      options.port = value();
    } else if (arg == "--list") {
      options.mode = Mode::kList;
    } else if (arg == "--backend") {
      options.backend = ParseBackend(value());
    } else if (arg == "--client") {
      options.client = value();
    } else if (arg == "--timeout") {
      options.timeout_seconds = std::atof(value().c_str());
    } else if (arg == "--late-cycle") {
      options.late_cycle_ms = static_cast<unsigned>(std::atoi(value().c_str()));
    } else if (arg == "--stamps") {
      options.stamps = true;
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

// Returns whether the item was a message.
bool Perform(Sender& sender, const std::string& text) {
  const std::optional<Item> item = ParseItem(text);
  if (!item) Fail("not a message or a pause: '" + text + "'");
  if (!item->message.empty()) sender.Queue(item->message);
  if (item->pause.count() > 0) {
    sender.WaitUntilDelivered();
    std::this_thread::sleep_for(item->pause);
  }
  return !item->message.empty();
}

void PrintReport(Sender& sender) {
  for (const std::string& line : sender.Report()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int List(const Options& options) {
  // RtMidi, as tessilo uses it, so that the numbers are the ones tessilo takes.
  const auto api = options.backend == Backend::kAlsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
  RtMidiIn in(api, options.client);
  in.setErrorCallback([](RtMidiError::Type, const std::string& text, void*) { Fail(text); });
  const unsigned count = in.getPortCount();
  for (unsigned i = 0; i < count; ++i) std::printf("%u %s\n", i, in.getPortName(i).c_str());
  return 0;
}

int Send(const Options& options) {
  const std::unique_ptr<Sender> sender =
      options.backend == Backend::kAlsa ? OpenAlsaSender(options) : OpenJackSender(options);
  if (options.mode == Mode::kOffer) {
    std::printf("ready\n");
    std::fflush(stdout);
  } else {
    sender->ConnectTo(options.port);
  }
  if (options.items.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (Perform(*sender, line)) PrintReport(*sender);
    }
    sender->WaitUntilDelivered();
    return 0;
  }
  for (const std::string& item : options.items) Perform(*sender, item);
  sender->WaitUntilDelivered();
  PrintReport(*sender);
  return 0;
}

}  // namespace

void Fail(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n", message.c_str());
  if (!first_library_error.empty()) std::fprintf(stderr, "  (%s)\n", first_library_error.c_str());
  std::exit(1);
}

void NoteLibraryError(std::string_view library, std::string_view text) {
  if (first_library_error.empty()) first_library_error = std::string(library) + ": " += text;
}

void WaitFor(const Options& options, const std::function<bool()>& done,
             const std::string& failure) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::ostringstream text;
      text << failure << " within " << options.timeout_seconds << " s";
      Fail(text.str());
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

}  // namespace midi_send

int main(int argc, char** argv) {
  const midi_send::Options options = midi_send::ParseOptions(argc, argv);
  return options.mode == midi_send::Mode::kList ? midi_send::List(options)
                                                : midi_send::Send(options);
}
