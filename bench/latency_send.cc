// latency_send: plays note on and note off messages, or control changes, to
// several JACK MIDI inputs in turn and reports when each was sent, on
// CLOCK_MONOTONIC.
//
// Usage: latency_send [--rounds N] [--gap-ms MS[,MS...]] [--rotate K] [--seed S]
//                     [--control CC] PORT...
//   Round k sends one message to each PORT in the order given: note on
//   (90 3C 64) in even rounds, note off (80 3C 40) in odd ones; with
//   --control CC, control change CC at value 127 on channel 1 (B0 CC 7F) in
//   every round. After a
//   message to the i-th PORT the next one follows the i-th MS milliseconds
//   later (the last MS serves the remaining ports; default 12), plus a random
//   part of up to one JACK period, so that messages fall at every phase of the
//   process cycle. A slow receiver gets a long gap, so that its work is done
//   before the next receiver's message. With --rotate K the first K ports
//   take turns at the head of the order, one round each, so that none of them
//   is always the one that follows the longest gap.
// Prints one line per message once all are sent: "<port index> on|off|cc <ns>",
// then "xruns <count>": the xruns that the JACK server reported from the
// first message to the end of the last one's gap.
#include <RtMidi.h>
#include <jack/jack.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
constexpr int WAIT_FOR_PORTS_SECONDS = 10;
// A new connection takes effect in the JACK graph a cycle or two after it is
// made; several periods of 128 frames at 48 kHz.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(100);

std::int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * NANOS_PER_SECOND + now.tv_nsec;
}

void SleepUntil(std::int64_t when) {
  const timespec deadline{static_cast<time_t>(when / NANOS_PER_SECOND),
                          static_cast<long>(when % NANOS_PER_SECOND)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

std::optional<unsigned> FindPort(RtMidiOut& out, const std::string& name) {
  for (unsigned i = 0, count = out.getPortCount(); i < count; ++i) {
    if (out.getPortName(i) == name) return i;
  }
  return std::nullopt;
}

struct Sent {
  std::size_t port;
  const char* kind;
  std::int64_t time;
};

int CountXrun(void* count) {
  static_cast<std::atomic<int>*>(count)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  std::vector<double> gaps_ms;
  unsigned seed = 1;
  std::size_t rotate = 1;
  int control = -1;
  std::vector<std::string> ports;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--gap-ms" || arg == "--rotate" || arg == "--seed" ||
         arg == "--control") &&
        i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--rounds") rounds = std::atoi(value);
      if (arg == "--gap-ms") {
        for (const char* at = value; *at != '\0';) {
          char* end = nullptr;
          gaps_ms.push_back(std::strtod(at, &end));
          at = *end == ',' ? end + 1 : end + std::strlen(end);
        }
      }
      if (arg == "--seed") seed = static_cast<unsigned>(std::atoi(value));
      if (arg == "--rotate") rotate = static_cast<std::size_t>(std::max(1, std::atoi(value)));
      if (arg == "--control") control = std::atoi(value) & 0x7F;
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr,
                   "usage: latency_send [--rounds N] [--gap-ms MS[,MS...]] [--rotate K] [--seed S] "
                   "[--control CC] PORT...\n");
      return 2;
    } else {
      ports.push_back(arg);
    }
  }

  std::vector<std::unique_ptr<RtMidiOut>> outs;
  std::int64_t period_ns = 0;
  try {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "latency_send");
      std::optional<unsigned> index;
      for (int tries = 0;
           !(index = FindPort(*out, ports[i])) && tries < WAIT_FOR_PORTS_SECONDS * 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!index) {
        std::fprintf(stderr, "latency_send: no port '%s'\n", ports[i].c_str());
        return 1;
      }
      out->openPort(*index, "out");
      outs.push_back(std::move(out));
    }
  } catch (const RtMidiError& error) {
    std::fprintf(stderr, "latency_send: %s\n", error.getMessage().c_str());
    return 1;
  }
  // Stays open through the sending, counting the server's xruns.
  std::atomic<int> xruns{0};
  jack_client_t* probe = jack_client_open("latency_probe", JackNoStartServer, nullptr);
  if (probe) {
    period_ns = NANOS_PER_SECOND * jack_get_buffer_size(probe) / jack_get_sample_rate(probe);
    jack_set_xrun_callback(probe, CountXrun, &xruns);
    jack_activate(probe);
  }
  std::this_thread::sleep_for(SETTLE_TIME);
  xruns.store(0);

  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> phase(0, period_ns);
  if (gaps_ms.empty()) gaps_ms.push_back(12);
  auto gap_ns = [&](std::size_t port) {
    return static_cast<std::int64_t>(gaps_ms[std::min(port, gaps_ms.size() - 1)] * 1e6);
  };
  const std::vector<unsigned char> note_on = {0x90, 60, 100};
  const std::vector<unsigned char> note_off = {0x80, 60, 64};
  const std::vector<unsigned char> control_change = {
      0xB0, static_cast<unsigned char>(control & 0x7F), 127};
  std::vector<Sent> sent;
  sent.reserve(static_cast<std::size_t>(rounds) * outs.size());
  std::int64_t next = Now();  // the first message goes at once
  for (int round = 0; round < rounds; ++round) {
    const bool on = round % 2 == 0;
    const std::vector<unsigned char>* message =
        control >= 0 ? &control_change : (on ? &note_on : &note_off);
    const char* kind = control >= 0 ? "cc" : (on ? "on" : "off");
    rotate = std::min(rotate, outs.size());
    for (std::size_t turn = 0; turn < outs.size(); ++turn) {
      const std::size_t port =
          turn < rotate ? (turn + static_cast<std::size_t>(round)) % rotate : turn;
      SleepUntil(next);
      const std::int64_t time = Now();
      outs[port]->sendMessage(message);
      sent.push_back({port, kind, time});
      next = time + gap_ns(port) + phase(random);
    }
  }
  SleepUntil(next);
  const int xruns_seen = xruns.load();
  if (probe) jack_client_close(probe);
  std::this_thread::sleep_for(SETTLE_TIME);
  for (auto& out : outs) out->closePort();
  for (const Sent& s : sent) {
    std::printf("%zu %s %lld\n", s.port, s.kind, static_cast<long long>(s.time));
  }
  std::printf("xruns %d\n", xruns_seen);
  return 0;
}
