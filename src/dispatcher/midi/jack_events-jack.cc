#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstdint>
#include <vector>

#include "midi/jack_events.h"
#include "midi/rtmidi_internals.h"

namespace tessilo {
namespace {

// The first members of RtMidi's record of a JACK input: its client, and the
// port that it registers when a port opens and unregisters when it closes.
struct RtMidiJackHead {
  jack_client_t* client;
  jack_port_t* port;
};

// RtMidi's filter bits (ignoreTypes).
constexpr unsigned char IGNORE_SYSEX = 0x01;
constexpr unsigned char IGNORE_TIME = 0x02;
constexpr unsigned char IGNORE_SENSE = 0x04;
// Longer messages (system exclusive, when the filter lets it through) may
// allocate on the realtime thread.
constexpr std::size_t RESERVED_BYTES = 256;

bool filtered(unsigned char first, unsigned char ignore) {
  switch (first) {
    case 0xF0:
      return (ignore & IGNORE_SYSEX) != 0;
    case 0xF1:
    case 0xF8:
      return (ignore & IGNORE_TIME) != 0;
    case 0xFE:
      return (ignore & IGNORE_SENSE) != 0;
    default:
      return false;
  }
}

class WholeEventReader : public JackEventReader {
 public:
  WholeEventReader(RtMidiJackHead& head, MidiInApi::RtMidiInData& input)
      : head_(head), input_(input) {
    bytes_.reserve(RESERVED_BYTES);
  }

  // RtMidi's own process callback is replaced while the client is inactive;
  // false when the client cannot be stopped, and RtMidi's reads on.
  bool install() {
    if (jack_deactivate(head_.client) != 0) return false;
    jack_set_process_callback(head_.client, &WholeEventReader::process, this);
    // A server that refuses the activation is gone: the port's opening fails.
    jack_activate(head_.client);
    return true;
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    static_cast<WholeEventReader*>(self)->read(frames);
    return 0;
  }

  // As RtMidi's jackProcessIn, with no system exclusive message spanning
  // events: the delta time counts every event, filtered ones too.
  void read(jack_nframes_t frames) {
    jack_port_t* port = head_.port;
    if (port == nullptr) return;
    void* buffer = jack_port_get_buffer(port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      const jack_time_t now = jack_get_time();
      const double deltatime = first_ ? 0.0 : static_cast<double>(now - last_) * 0.000001;
      first_ = false;
      last_ = now;
      if (event.size == 0 || filtered(event.buffer[0], input_.ignoreFlags)) continue;
      if (!input_.usingCallback) continue;  // tessilo always sets its callback first
      bytes_.assign(event.buffer, event.buffer + event.size);
      input_.userCallback(deltatime, &bytes_, input_.userData);
    }
  }

  RtMidiJackHead& head_;
  MidiInApi::RtMidiInData& input_;
  // The process thread's own.
  std::vector<unsigned char> bytes_;
  bool first_ = true;
  jack_time_t last_ = 0;
};

}  // namespace

std::unique_ptr<JackEventReader> read_whole_jack_events(RtMidiIn& midiin) {
  if (midiin.getCurrentApi() != RtMidi::UNIX_JACK) return nullptr;
  auto* head = rtmidi_internals::api_data<RtMidiJackHead>(midiin);
  if (head == nullptr || head->client == nullptr || head->port != nullptr) return nullptr;
  auto reader = std::make_unique<WholeEventReader>(*head, rtmidi_internals::input_data(midiin));
  if (!reader->install()) return nullptr;
  return reader;
}

}  // namespace tessilo
