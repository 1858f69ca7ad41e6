// midi_flood: sends a list of MIDI messages into a JACK MIDI input as fast as
// the JACK graph takes them, for flood and soak tests.
//
//   midi_flood [--to PORT] [--client NAME] [--repeat N] [--per-cycle N] [--timeout SEC]
//              < MESSAGES
//
// MESSAGES holds one message per line as hexadecimal bytes ("90 3c 64");
// blank lines and lines starting with '#' are skipped. The list is sent N
// times over (default 1). Every JACK cycle carries as many messages as the
// port's buffer holds (a few thousand), or at most --per-cycle; the next cycle
// goes on where it stopped, so nothing is dropped on the way. When all are
// sent it prints
//   sent COUNT in SECONDS s, at most MAX per cycle, XRUNS xruns
// and exits 0 (an xrun is a cycle that some client of the server did not
// finish in time; the MIDI events of such a cycle can be lost in JACK); it exits 1 when the
// destination does not appear within
// --timeout seconds (default 10) or the JACK server goes away. SIGTERM or
// SIGINT stops it: it closes its JACK client, so that the server does not
// wait for a client that is gone, prints
//   stopped after COUNT of TOTAL, at most MAX per cycle, XRUNS xruns
// and exits 0.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char USAGE[] =
    "usage: midi_flood [--to PORT] [--client NAME] [--repeat N] [--per-cycle N] [--timeout SEC]"
    " < MESSAGES\n";

// A connection takes effect in the graph a cycle or two after jack_connect
// returns, and what was sent is delivered a cycle after it was written; both
// are a few 128-frame periods.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(50);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

struct Message {
  std::size_t offset;  // into Flood::bytes
  std::size_t size;
};

// Shared with the process callback; only the atomics change while it runs.
struct Flood {
  jack_port_t* port = nullptr;
  std::vector<std::uint8_t> bytes;
  std::vector<Message> messages;
  std::uint64_t total = 0;
  std::uint32_t per_cycle = UINT32_MAX;
  std::atomic<bool> go{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint32_t> max_per_cycle{0};
  std::atomic<bool> server_gone{false};
  std::atomic<std::uint32_t> xruns{0};
};

// Set by SIGTERM and SIGINT, on whichever thread they reach.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) { stop_requested.store(true); }

// Closes the client and exits 0 once a stop signal has come.
void StopIfAsked(jack_client_t* client, const Flood& flood) {
  if (!stop_requested.load()) return;
  jack_client_close(client);
  std::printf("stopped after %llu of %llu, at most %u per cycle, %u xruns\n",
              static_cast<unsigned long long>(flood.sent.load()),
              static_cast<unsigned long long>(flood.total), flood.max_per_cycle.load(),
              flood.xruns.load());
  std::exit(0);
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "midi_flood: %s\n", message.c_str());
  std::exit(1);
}

int Process(jack_nframes_t nframes, void* arg) {
  auto& flood = *static_cast<Flood*>(arg);
  void* buffer = jack_port_get_buffer(flood.port, nframes);
  jack_midi_clear_buffer(buffer);
  if (!flood.go.load(std::memory_order_acquire)) return 0;
  std::uint64_t next = flood.sent.load(std::memory_order_relaxed);
  std::uint32_t in_cycle = 0;
  while (next < flood.total && in_cycle < flood.per_cycle) {
    const Message& m = flood.messages[next % flood.messages.size()];
    const auto frame = std::min<jack_nframes_t>(in_cycle, nframes - 1);
    if (jack_midi_event_write(buffer, frame, &flood.bytes[m.offset], m.size) != 0) break;  // full
    ++next;
    ++in_cycle;
  }
  flood.sent.store(next, std::memory_order_release);
  if (in_cycle > flood.max_per_cycle.load(std::memory_order_relaxed)) {
    flood.max_per_cycle.store(in_cycle, std::memory_order_relaxed);
  }
  return 0;
}

void OnShutdown(void* arg) { static_cast<Flood*>(arg)->server_gone.store(true); }

int OnXrun(void* arg) {
  static_cast<Flood*>(arg)->xruns.fetch_add(1);
  return 0;
}

void ReadMessages(Flood& flood) {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    Message m{flood.bytes.size(), 0};
    for (std::string word; in >> word;) {
      char* end = nullptr;
      const unsigned long byte = std::strtoul(word.c_str(), &end, 16);
      if (*end != '\0' || byte > 0xFF) Fail("not a hexadecimal byte: '" + word + "'");
      flood.bytes.push_back(static_cast<std::uint8_t>(byte));
      ++m.size;
    }
    if (m.size > 0) flood.messages.push_back(m);
  }
  if (flood.messages.empty()) Fail("no messages on standard input");
}

}  // namespace

int main(int argc, char** argv) {
  std::string to = "tessilo:MIDI input";
  std::string client_name = "midi_flood";
  std::uint64_t repeat = 1;
  double timeout_seconds = 10;
  std::uint32_t per_cycle = UINT32_MAX;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fputs(USAGE, stderr);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--to") {
      to = value;
    } else if (arg == "--client") {
      client_name = value;
    } else if (arg == "--repeat") {
      repeat = std::stoull(value);
    } else if (arg == "--per-cycle") {
      per_cycle = static_cast<std::uint32_t>(std::stoul(value));
    } else if (arg == "--timeout") {
      timeout_seconds = std::stod(value);
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }

  Flood flood;
  ReadMessages(flood);
  flood.total = repeat * flood.messages.size();
  flood.per_cycle = per_cycle;

  // From here on a stop signal closes the client before the process ends.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  jack_status_t status;
  jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
  if (client == nullptr) Fail("cannot connect to the JACK server");
  flood.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (flood.port == nullptr) Fail("cannot register an output port");
  jack_set_process_callback(client, Process, &flood);
  jack_on_shutdown(client, OnShutdown, &flood);
  jack_set_xrun_callback(client, OnXrun, &flood);
  if (jack_activate(client) != 0) Fail("cannot activate the JACK client");

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds));
  while (jack_port_by_name(client, to.c_str()) == nullptr) {
    StopIfAsked(client, flood);
    if (std::chrono::steady_clock::now() >= deadline) Fail("'" + to + "' did not appear");
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  if (jack_connect(client, jack_port_name(flood.port), to.c_str()) != 0) {
    Fail("cannot connect to '" + to + "'");
  }
  std::this_thread::sleep_for(SETTLE_TIME);

  const auto start = std::chrono::steady_clock::now();
  flood.go.store(true, std::memory_order_release);
  while (flood.sent.load(std::memory_order_acquire) < flood.total) {
    StopIfAsked(client, flood);
    if (flood.server_gone.load()) Fail("the JACK server went away");
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(SETTLE_TIME);
  jack_client_close(client);
  std::printf("sent %llu in %.3f s, at most %u per cycle, %u xruns\n",
              static_cast<unsigned long long>(flood.total), took.count(),
              flood.max_per_cycle.load(), flood.xruns.load());
  return 0;
}
