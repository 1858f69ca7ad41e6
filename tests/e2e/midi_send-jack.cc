// midi_send's JACK back end. Messages are written into the port only in a
// JACK cycle in which the port is connected (a new connection takes effect a
// cycle or so after jack_connect returns), and a message counts as delivered
// once the cycle that wrote it has ended: the receiver has read it in that
// cycle, unless it missed the cycle. JACK does not carry a late client's
// events into the next cycle, so the report counts the xruns that came near
// a cycle that wrote: without one, a message that was delivered and never
// handled was lost by the receiver itself.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi_send.h"

namespace midi_send {
namespace {

// Cycles that a connection must have lasted before messages go out. The first
// cycles of a new connection run late (the graph is sorted anew, pages are
// touched for the first time), and in a late cycle the receiver misses its
// events.
constexpr unsigned SETTLE_CYCLES = 8;
constexpr std::size_t QUEUE_BYTES = 1 << 16;
// An xrun counts against a delivery when it came at most this many cycles
// before or after the cycle that wrote.
constexpr unsigned XRUN_NEAR_CYCLES = 2;
// A receiver that missed a cycle gets out of step with the graph for a few
// cycles after it, and the events of one of those cycles may be lost with no
// further xrun told: an xrun also counts against the deliveries of this many
// cycles after it (seen: losses 4 to 8 cycles after the only xrun told,
// among 8 busy JACK servers on 8 cores).
constexpr unsigned CATCH_UP_CYCLES = 16;
// JACK notices a client that did not finish at the start of a later cycle
// and tells every client on its notification thread, which runs late on a
// busy machine: an xrun is stamped when it is told, up to this many cycles
// after it came (seen: 9 cycles for a cycle 5 ms late beside busy clients;
// 32 cycles are 85 ms at 48 kHz and 128 frames).
constexpr unsigned NOTICE_CYCLES = 32;
// Cycles waited after the last delivery before a report, for the news of an
// xrun near it to arrive.
constexpr unsigned REPORT_CYCLES = XRUN_NEAR_CYCLES + NOTICE_CYCLES;
// Frame times kept of cycles that wrote and of xruns; later ones are counted
// but not kept, and a report says so.
constexpr std::size_t STAMPS = 1 << 14;

// Frame times, appended by any thread and read by another once the
// appending is over.
class Stamps {
 public:
  void Add(jack_nframes_t frame) {
    const std::size_t at = count_.fetch_add(1);
    if (at < STAMPS) frames_[at].store(frame);
  }
  // How many were added, kept or not.
  std::size_t count() const { return count_.load(); }
  std::size_t kept() const { return std::min(count(), STAMPS); }
  jack_nframes_t at(std::size_t index) const { return frames_[index].load(); }
  // Whether `frame` lies at most `before` frames before or `after` frames
  // after any stamp from index `from` on.
  bool AnyNear(std::size_t from, jack_nframes_t frame, jack_nframes_t before,
               jack_nframes_t after) const {
    for (std::size_t i = from; i < kept(); ++i) {
      // Frame times wrap around; their difference does not.
      const auto later = static_cast<std::int64_t>(static_cast<std::int32_t>(frame - at(i)));
      if (-later <= static_cast<std::int64_t>(before) &&
          later <= static_cast<std::int64_t>(after)) {
        return true;
      }
    }
    return false;
  }

 private:
  std::array<std::atomic<jack_nframes_t>, STAMPS> frames_{};
  std::atomic<std::size_t> count_{0};
};

// One JACK client with one MIDI output port. The main thread queues messages;
// the process callback moves them into the port buffer in cycles in which the
// port is connected, and counts what it has written and the cycles it has run.
class JackSender : public Sender {
 public:
  explicit JackSender(const Options& options)
      : options_(options), queue_(jack_ringbuffer_create(QUEUE_BYTES)) {
    // JACK's first complaint is kept for the message of a failure; some are
    // expected on the way (a connection refused while a client activates).
    jack_set_error_function([](const char* text) { NoteLibraryError("JACK", text); });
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
    jack_set_process_callback(client_, &JackSender::Process, this);
    jack_set_xrun_callback(client_, &JackSender::OnXrun, this);
    if (jack_activate(client_) != 0) Fail("cannot activate the JACK client");
  }

  ~JackSender() override {
    jack_client_close(client_);
    jack_ringbuffer_free(queue_);
  }

  void ConnectTo(const std::string& destination) override {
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

  void Queue(const std::vector<unsigned char>& message) override {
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
  void WaitUntilDelivered() override {
    WaitFor([&] { return written_.load() == queued_; },
            destination_.load() ? "messages not delivered" : "nothing connected to the port");
    const std::uint64_t cycle = cycles_.load();
    WaitFor([&] { return cycles_.load() >= cycle + 2; }, "the JACK server stopped");
  }

  std::vector<std::string> Report() override {
    // An offered port that nobody listens to keeps its messages for later.
    if (!destination_.load() && jack_port_connected(port_) == 0) {
      return {"not delivered yet: nothing is connected to the port"};
    }
    WaitUntilDelivered();
    const std::uint64_t waited_from = cycles_.load();
    WaitFor([&] { return cycles_.load() >= waited_from + REPORT_CYCLES; },
            "the JACK server stopped");
    const std::size_t xrun_end = xruns_.count();
    const std::size_t delivery_end = deliveries_.count();
    std::vector<std::string> lines;
    unsigned near = 0;
    const jack_nframes_t cycle = jack_get_buffer_size(client_);
    for (std::size_t i = reported_xruns_; i < std::min(xrun_end, STAMPS); ++i) {
      if (deliveries_.AnyNear(reported_deliveries_, xruns_.at(i), CATCH_UP_CYCLES * cycle,
                              (XRUN_NEAR_CYCLES + NOTICE_CYCLES) * cycle)) {
        ++near;
      }
    }
    for (const std::string& receiver : Receivers()) lines.push_back(Describe(receiver));
    if (options_.stamps) AddStamps(xrun_end, delivery_end, lines);
    if (xrun_end > STAMPS || delivery_end > STAMPS) {
      lines.push_back("only the first " + std::to_string(STAMPS) + " cycles and xruns were kept");
    }
    lines.push_back("xruns near a delivery: " + std::to_string(near));
    reported_xruns_ = xrun_end;
    reported_deliveries_ = delivery_end;
    return lines;
  }

 private:
  static std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  // The cycles that wrote and the xruns since the last report.
  void AddStamps(std::size_t xrun_end, std::size_t delivery_end,
                 std::vector<std::string>& lines) const {
    lines.push_back("period " + std::to_string(jack_get_buffer_size(client_)));
    for (std::size_t i = reported_deliveries_; i < std::min(delivery_end, STAMPS); ++i) {
      lines.push_back("cycle " + std::to_string(deliveries_.at(i)) + " first " +
                      std::to_string(first_written_[i].load()));
    }
    for (std::size_t i = reported_xruns_; i < std::min(xrun_end, STAMPS); ++i) {
      lines.push_back("xrun " + std::to_string(xruns_.at(i)));
    }
  }

  void WaitFor(const std::function<bool()>& done, const std::string& failure) const {
    midi_send::WaitFor(options_, done, failure);
  }

  static int Process(jack_nframes_t frames, void* self) {
    static_cast<JackSender*>(self)->OnCycle(frames);
    return 0;
  }

  static int OnXrun(void* self) {
    auto* sender = static_cast<JackSender*>(self);
    sender->xruns_.Add(jack_frame_time(sender->client_));
    return 0;
  }

  // The ports that the messages went to: the destination, or whoever is
  // connected to an offered port.
  std::vector<std::string> Receivers() const {
    if (destination_.load()) return {destination_name_};
    std::vector<std::string> names;
    if (const char** connected = jack_port_get_connections(port_)) {
      for (const char** name = connected; *name; ++name) names.emplace_back(*name);
      jack_free(connected);
    }
    return names;
  }

  // "delivered to 'tessilo:MIDI input' (clients of that name: tessilo),
  // connected to: midi_send:out". JACK renames a client whose name is taken
  // (tessilo-01): a second one shows here, and so does a receiver that is
  // connected to more than the test knows of.
  std::string Describe(const std::string& receiver) const {
    const std::string owner = receiver.substr(0, receiver.find(':'));
    std::string line = "delivered to '" + receiver + "' (clients of that name:";
    for (const std::string& client : ClientsNamedLike(owner)) line += " " + client;
    line += "), connected to:";
    const jack_port_t* port = jack_port_by_name(client_, receiver.c_str());
    const char** connected = port ? jack_port_get_all_connections(client_, port) : nullptr;
    if (!connected) return line + " nothing";
    for (const char** name = connected; *name; ++name) line += std::string(" ") + *name;
    jack_free(connected);
    return line;
  }

  // The clients with ports that are named `name`, or `name` and JACK's
  // "-NN" of a renamed client.
  std::vector<std::string> ClientsNamedLike(const std::string& name) const {
    std::vector<std::string> clients;
    const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
    for (const char** port = ports; port && *port; ++port) {
      const std::string client = std::string(*port).substr(0, std::string(*port).find(':'));
      const bool alike =
          client == name ||
          (client.size() > name.size() + 1 && client.starts_with(name + "-") &&
           client.find_first_not_of("0123456789", name.size() + 1) == std::string::npos);
      if (alike && std::find(clients.begin(), clients.end(), client) == clients.end()) {
        clients.push_back(client);
      }
    }
    if (ports) jack_free(ports);
    return clients;
  }

  void OnCycle(jack_nframes_t frames) {
    // A cycle of ours that starts more than a period after the last one came
    // late: JACK ran cycles without us, and what we write now may come too
    // late for the receiver. The server tells of that xrun, but often several
    // cycles before this cycle, whose frame time is that of the cycle in
    // which it finally runs: it is stamped here, at that frame time.
    const jack_nframes_t frame = jack_last_frame_time(client_);
    if (cycles_.load() > 0 && frame - last_frame_ > frames) xruns_.Add(frame);
    last_frame_ = frame;
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    // The connection as this cycle sees it; a message written while it is
    // not there yet would be lost.
    const char* destination = destination_.load();
    const bool connected = destination ? jack_port_connected_to(port_, destination) != 0
                                       : jack_port_connected(port_) > 0;
    connected_cycles_ = connected ? connected_cycles_ + 1 : 0;
    bool wrote = false;
    const std::uint64_t first = written_.load();
    while (connected_cycles_ > SETTLE_CYCLES) {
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
      wrote = true;
    }
    if (wrote) {
      const std::size_t at = deliveries_.count();
      if (at < STAMPS) first_written_[at].store(first);
      deliveries_.Add(frame);
    }
    if (wrote && options_.late_cycle_ms > 0 && !made_late_) {
      made_late_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.late_cycle_ms));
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
  bool made_late_ = false;         // likewise
  jack_nframes_t last_frame_ = 0;  // likewise: the frame time of the last cycle
  Stamps deliveries_;              // the frame time of each cycle that wrote
  // The index of the first message that each of those cycles wrote.
  std::array<std::atomic<std::uint64_t>, STAMPS> first_written_{};
  // The frame time at which each xrun was told, and of each cycle of ours
  // that came late.
  Stamps xruns_;
  // Where the last report ended; only the main thread uses them.
  std::size_t reported_deliveries_ = 0;
  std::size_t reported_xruns_ = 0;
};

}  // namespace

std::unique_ptr<Sender> OpenJackSender(const Options& options) {
  return std::make_unique<JackSender>(options);
}

}  // namespace midi_send
