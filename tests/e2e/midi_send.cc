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
//                 then send from it whatever standard input says, once
//                 something has connected to the port
//   --list        print the MIDI output ports that an input can open, one
//                 "INDEX NAME" line each, numbered as RtMidi numbers them
//
// Messages are delivered, not just queued: they are written into the port only
// in a JACK cycle in which the port is connected (a new connection takes effect
// a cycle or so after jack_connect returns), a pause starts once everything
// before it is out, and the program ends only after its last message has gone
// through a complete cycle. Sending goes through the JACK API itself for that;
// RtMidi's output offers no way to know when a message has left.
#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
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
    "  --timeout SEC  how long to wait for the destination or a connection (default 10)\n";

constexpr auto kPollInterval = std::chrono::milliseconds(1);
// Cycles that a connection must have lasted before messages go out. The first
// cycles of a new connection run late (the graph is sorted anew, pages are
// touched for the first time), and in a late cycle the receiver misses its
// events.
constexpr unsigned kSettleCycles = 8;
constexpr std::size_t kQueueBytes = 1 << 16;

enum class Mode { kConnect, kOffer, kList };

struct Options {
  Mode mode = Mode::kConnect;
  std::string port = "tessilo:MIDI input";
  std::string client = "midi_send";
  double timeout_seconds = 10;
  std::vector<std::string> items;
};

std::string first_jack_error;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n", message.c_str());
  if (!first_jack_error.empty()) std::fprintf(stderr, "  (JACK: %s)\n", first_jack_error.c_str());
  std::exit(1);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "midi_send: %s\n%s", message.c_str(), kUsage);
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

// One JACK client with one MIDI output port. The main thread queues messages;
// the process callback moves them into the port buffer in cycles in which the
// port is connected, and counts what it has written and the cycles it has run.
class Sender {
 public:
  explicit Sender(const Options& options)
      : options_(options), queue_(jack_ringbuffer_create(kQueueBytes)) {
    // JACK's first complaint is kept for the message of a failure; some are
    // expected on the way (a connection refused while a client activates).
    jack_set_error_function([](const char* text) {
      if (first_jack_error.empty()) first_jack_error = text;
    });
    jack_set_info_function([](const char*) {});
    // A name of our own was asked for when ports are offered: other clients
    // look for it.
    const auto exact = options.mode == Mode::kOffer ? JackUseExactName : JackNullOption;
    jack_status_t status{};
    client_ = jack_client_open(options.client.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | exact), &status);
    if (!client_) Fail("cannot open a JACK client (status 0x" + Hex(status) + ")");
    const std::string port_name = options.mode == Mode::kOffer ? options.port : "out";
    port_ =
        jack_port_register(client_, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port_) Fail("cannot register the port '" + port_name + "'");
    jack_set_process_callback(client_, &Sender::Process, this);
    if (jack_activate(client_) != 0) Fail("cannot activate the JACK client");
  }

  ~Sender() {
    jack_client_close(client_);
    jack_ringbuffer_free(queue_);
  }

  void ConnectTo(const std::string& destination) {
    WaitFor([&] { return jack_port_by_name(client_, destination.c_str()) != nullptr; },
            "port '" + destination + "' did not appear");
    // A port can be there before its client is active, and JACK refuses to
    // connect it until then.
    WaitFor(
        [&] {
          const int result = jack_connect(client_, jack_port_name(port_), destination.c_str());
          return result == 0 || result == EEXIST;
        },
        "cannot connect to '" + destination + "'");
    destination_name_ = destination;
    destination_.store(destination_name_.c_str());
  }

  void Queue(const std::vector<unsigned char>& message) {
    const std::uint32_t size = static_cast<std::uint32_t>(message.size());
    if (jack_ringbuffer_write_space(queue_) < sizeof size + size) {
      WaitUntilDelivered();
    }
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(message.data()), size);
    ++queued_;
  }

  // Waits until every queued message has been written into the port and the
  // cycle that wrote the last of them has ended.
  void WaitUntilDelivered() {
    WaitFor([&] { return written_.load() == queued_; },
            destination_.load() ? "messages not delivered" : "nothing connected to the port");
    const std::uint64_t cycle = cycles_.load();
    WaitFor([&] { return cycles_.load() >= cycle + 2; }, "the JACK server stopped");
  }

 private:
  static std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  void WaitFor(const std::function<bool()>& done, const std::string& failure) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.timeout_seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        std::ostringstream text;
        text << failure << " within " << options_.timeout_seconds << " s";
        Fail(text.str());
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  static int Process(jack_nframes_t frames, void* self) {
    static_cast<Sender*>(self)->OnCycle(frames);
    return 0;
  }

  void OnCycle(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    // The connection as this cycle sees it; a message written while it is
    // not there yet would be lost.
    const char* destination = destination_.load();
    const bool connected = destination ? jack_port_connected_to(port_, destination) != 0
                                       : jack_port_connected(port_) > 0;
    connected_cycles_ = connected ? connected_cycles_ + 1 : 0;
    while (connected_cycles_ > kSettleCycles) {
      std::uint32_t size = 0;
      if (jack_ringbuffer_peek(queue_, reinterpret_cast<char*>(&size), sizeof size) !=
              sizeof size ||
          jack_ringbuffer_read_space(queue_) < sizeof size + size) {
        break;
      }
      jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, size);
      if (!data) break;  // the buffer is full: the rest goes next cycle
      jack_ringbuffer_read_advance(queue_, sizeof size);
      jack_ringbuffer_read(queue_, reinterpret_cast<char*>(data), size);
      written_.fetch_add(1);
    }
    cycles_.fetch_add(1);
  }

  const Options& options_;
  jack_ringbuffer_t* queue_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  // Where the messages go; without one (an offered port), to whoever connects.
  std::string destination_name_;
  std::atomic<const char*> destination_{nullptr};
  std::uint64_t queued_ = 0;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> cycles_{0};
  unsigned connected_cycles_ = 0;  // only the process callback uses it
};

void Perform(Sender& sender, const std::string& text) {
  const std::optional<Item> item = ParseItem(text);
  if (!item) Fail("not a message or a pause: '" + text + "'");
  if (!item->message.empty()) sender.Queue(item->message);
  if (item->pause.count() > 0) {
    sender.WaitUntilDelivered();
    std::this_thread::sleep_for(item->pause);
  }
}

int List(const Options& options) {
  // RtMidi, as tessilo uses it, so that the numbers are the ones tessilo takes.
  RtMidiIn in(RtMidi::UNIX_JACK, options.client);
  in.setErrorCallback([](RtMidiError::Type, const std::string& text, void*) { Fail(text); });
  const unsigned count = in.getPortCount();
  for (unsigned i = 0; i < count; ++i) std::printf("%u %s\n", i, in.getPortName(i).c_str());
  return 0;
}

int Send(const Options& options) {
  Sender sender(options);
  if (options.mode == Mode::kOffer) {
    std::printf("ready\n");
    std::fflush(stdout);
  } else {
    sender.ConnectTo(options.port);
  }
  if (options.items.empty()) {
    for (std::string line; std::getline(std::cin, line);) Perform(sender, line);
  } else {
    for (const std::string& item : options.items) Perform(sender, item);
  }
  sender.WaitUntilDelivered();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  return options.mode == Mode::kList ? List(options) : Send(options);
}
