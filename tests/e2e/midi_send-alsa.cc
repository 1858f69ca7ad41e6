// midi_send's ALSA sequencer back end. Events go out direct (no sequencer
// queue) to the port's subscribers; the kernel hands a direct event to each
// subscriber's input FIFO within the write that carries it and fails that
// write when it cannot, so a message counts as delivered once its write has
// returned without an error.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi_send.h"

namespace midi_send {
namespace {

// Large enough for any message but system exclusive, which is not sent here.
constexpr std::size_t ENCODER_BYTES = 256;

void OnAlsaError(const char* /*file*/, int /*line*/, const char* function, int error,
                 const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message = std::string(function ? function : "") + ": " + text;
  if (error) message += std::string(": ") + snd_strerror(error);
  NoteLibraryError("ALSA", message);
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class AlsaSender : public Sender {
 public:
  explicit AlsaSender(const Options& options) : options_(options) {
    snd_lib_error_set_handler(OnAlsaError);
    int result = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (result < 0) Fail(std::string("cannot open the ALSA sequencer: ") + snd_strerror(result));
    snd_seq_set_client_name(seq_, options.client.c_str());
    const std::string port_name = options.mode == Mode::kOffer ? options.port : "out";
    port_ = snd_seq_create_simple_port(
        seq_, port_name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) Fail("cannot create the port '" + port_name + "'");
    if (snd_midi_event_new(ENCODER_BYTES, &encoder_) < 0) Fail("cannot create a MIDI encoder");
    // Every message is sent whole, so no running status is assumed.
    snd_midi_event_no_status(encoder_, 1);
  }

  ~AlsaSender() override {
    snd_midi_event_free(encoder_);
    snd_seq_close(seq_);
  }
  AlsaSender(const AlsaSender&) = delete;
  AlsaSender& operator=(const AlsaSender&) = delete;

  void ConnectTo(const std::string& destination) override {
    std::optional<snd_seq_addr_t> address;
    WaitFor(
        options_, [&] { return (address = Find(destination)).has_value(); },
        "port '" + destination + "' did not appear");
    // A port can be listed before its client accepts subscriptions.
    WaitFor(
        options_,
        [&] { return snd_seq_connect_to(seq_, port_, address->client, address->port) >= 0; },
        "cannot connect to '" + destination + "'");
  }

  void Queue(const std::vector<unsigned char>& message) override {
    WaitFor(
        options_, [&] { return SubscriberCount() > 0; }, "nothing connected to the port");
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    // A system exclusive message goes as one event, whether or not it ends
    // in 0xF7: the encoder would keep an unterminated one to itself.
    std::vector<unsigned char> sysex;
    if (message.front() == 0xF0) {
      sysex = message;
      snd_seq_ev_set_sysex(&event, static_cast<unsigned>(sysex.size()), sysex.data());
    } else {
      snd_midi_event_reset_encode(encoder_);
      long used = snd_midi_event_encode(encoder_, message.data(), static_cast<long>(message.size()),
                                        &event);
      if (used != static_cast<long>(message.size()) || event.type == SND_SEQ_EVENT_NONE) {
        Fail("not a complete MIDI message for the sequencer");
      }
    }
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // A receiver whose input pool is full refuses the event (EAGAIN), as a
    // MIDI cable has no room for a byte before the last one is out: the
    // event waits until it is taken.
    int result = 0;
    while ((result = snd_seq_event_output_direct(seq_, &event)) == -EAGAIN) {
      ++refusals_;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result < 0) Fail(std::string("message not delivered: ") + snd_strerror(result));
  }

  // Every message was delivered within Queue.
  void WaitUntilDelivered() override {}

  // The sequencer has no cycles that a receiver could miss: an event that
  // was written is in the receiver's FIFO.
  // It tells how often a full receiver made a message wait.
  std::vector<std::string> Report() override {
    std::vector<std::string> lines;
    if (refusals_ > 0) {
      lines.push_back("waited for a full receiver: " + std::to_string(refusals_) + " times");
      refusals_ = 0;
    }
    lines.push_back("xruns near a delivery: 0");
    return lines;
  }

 private:
  // The address of "CLIENT:PORT", each given by name or number.
  std::optional<snd_seq_addr_t> Find(const std::string& destination) const {
    const std::size_t colon = destination.find(':');
    if (colon == std::string::npos) Fail("not a 'client:port' destination: '" + destination + "'");
    const std::string client_text = destination.substr(0, colon);
    const std::string port_text = destination.substr(colon + 1);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int number = snd_seq_client_info_get_client(client);
      if (IsNumber(client_text) ? std::atoi(client_text.c_str()) != number
                                : client_text != snd_seq_client_info_get_name(client)) {
        continue;
      }
      snd_seq_port_info_set_client(port, number);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if (IsNumber(port_text) ? std::atoi(port_text.c_str()) == snd_seq_port_info_get_port(port)
                                : port_text == snd_seq_port_info_get_name(port)) {
          return *snd_seq_port_info_get_addr(port);
        }
      }
    }
    return std::nullopt;
  }

  int SubscriberCount() const {
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t self{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                        static_cast<unsigned char>(port_)};
    snd_seq_query_subscribe_set_root(query, &self);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    if (snd_seq_query_port_subscribers(seq_, query) < 0) return 0;
    return snd_seq_query_subscribe_get_num_subs(query);
  }

  const Options& options_;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  snd_midi_event_t* encoder_ = nullptr;
  std::uint64_t refusals_ = 0;  // since the last report
};

}  // namespace

std::unique_ptr<Sender> OpenAlsaSender(const Options& options) {
  return std::make_unique<AlsaSender>(options);
}

}  // namespace midi_send
