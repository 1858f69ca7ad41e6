// midi_send's JACK back end. Messages are written into the port only in a
// JACK cycle in which the port is connected (a new connection takes effect a
// cycle or so after jack_connect returns), and a message counts as delivered
// once the cycle that wrote it has ended: the receiver has read it in that
// cycle.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi_send.h"

namespace midi_send {
namespace {

// Cycles that a connection must have lasted before messages go out. The first
// cycles of a new connection run late (the graph is sorted anew, pages are
// touched for the first time), and in a late cycle the receiver misses its
// events.
constexpr unsigned kSettleCycles = 8;
constexpr std::size_t kQueueBytes = 1 << 16;

// One JACK client with one MIDI output port. The main thread queues messages;
// the process callback moves them into the port buffer in cycles in which the
// port is connected, and counts what it has written and the cycles it has run.
class JackSender : public Sender {
 public:
  explicit JackSender(const Options& options)
      : options_(options), queue_(jack_ringbuffer_create(kQueueBytes)) {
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

 private:
  static std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  void WaitFor(const std::function<bool()>& done, const std::string& failure) const {
    midi_send::WaitFor(options_, done, failure);
  }

  static int Process(jack_nframes_t frames, void* self) {
    static_cast<JackSender*>(self)->OnCycle(frames);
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

}  // namespace

std::unique_ptr<Sender> OpenJackSender(const Options& options) {
  return std::make_unique<JackSender>(options);
}

}  // namespace midi_send
