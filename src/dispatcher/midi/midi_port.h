// Opening the MIDI input through RtMidi: an existing port that the user names
// or numbers (chosen as port_choice.h says), or a virtual input port of the
// program's own; and what RtMidi and the MIDI system library report meanwhile.
#ifndef TESSILO_DISPATCHER_MIDI_MIDI_PORT_H_
#define TESSILO_DISPATCHER_MIDI_MIDI_PORT_H_

#include <RtMidi.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "midi/connection_watch.h"
#include "midi/jack_events.h"
#include "midi/midi_backend.h"
#include "midi/midi_input.h"
#include "midi/mm_devices.h"
#include "midi/port_choice.h"

namespace tessilo {

inline constexpr std::string_view CLIENT_NAME = "tessilo";
inline constexpr std::string_view VIRTUAL_PORT_NAME = "MIDI input";

// The API for a back-end word; UNSPECIFIED (RtMidi chooses) when absent.
RtMidi::Api api_for_backend(const std::optional<std::string>& backend);

// How the names that RtMidi lists for `api` are decorated.
PortNaming port_naming(RtMidi::Api api);

// What becomes of an input of `api` when the start-up fails after its port
// opened. RtMidi's JACK back end unregisters its port while JACK's process
// thread may still be reading it (it does not deactivate its client first),
// which now and then crashed the process while it unwound, before the
// failure's message was written: a JACK input is abandoned. Every other back
// end unwinds as usual, so that what the program restores at exit (the
// Windows console's code page) is restored.
FailureDisposal disposal_on_failure(RtMidi::Api api);

// An open RtMidi input. RtMidi's errors and warnings are caught by its error
// callback: while the port opens they become the reason of a failure, later
// they are logged at ERROR level.
class RtMidiInput : public MidiInput {
 public:
  struct Diagnostics;
  // `connections` may be null: the back end has no watch of its own, and so
  // may `events` (RtMidi reads the events itself). `opened` is the port as it
  // was listed when it opened.
  RtMidiInput(std::unique_ptr<RtMidiIn> midiin, std::unique_ptr<Diagnostics> diagnostics,
              std::unique_ptr<ConnectionWatch> connections, std::unique_ptr<JackEventReader> events,
              PortKind kind, ListedPort opened);
  ~RtMidiInput() override;
  RtMidiInput(const RtMidiInput&) = delete;
  RtMidiInput& operator=(const RtMidiInput&) = delete;

  RtMidi::Api api() const { return midiin_->getCurrentApi(); }
  PortKind kind() const override { return kind_; }
  PortNaming naming() const override { return port_naming(api()); }
  FailureDisposal disposal_on_failure() const override {
    return tessilo::disposal_on_failure(api());
  }

  // Listed through this input (no further MIDI client).
  std::vector<ListedPort> ports() override;
  ListedPort opened_port() const override { return opened_; }

  bool connection_ended() override;
  bool opened_port_connected() override;
  ClientThreads client_threads() override {
    return connections_ ? connections_->client_threads() : ClientThreads{};
  }

  // Where the back end allows it (JACK) the program's own port stays and is
  // connected anew: RtMidi's JACK back end unregisters its port on closing
  // while JACK's process thread may still read it.
  bool reopen(std::size_t index) override;

  void close_port() override;

 private:
  // Released in reverse order: the input before what its callbacks use.
  std::unique_ptr<Diagnostics> diagnostics_;
  std::unique_ptr<ConnectionWatch> connections_;
  std::unique_ptr<JackEventReader> events_;
  std::unique_ptr<RtMidiIn> midiin_;
  PortKind kind_;
  ListedPort opened_;
  std::unique_ptr<DeviceRemoval> removal_;  // of the opened Windows device
};

struct PortOpened {
  std::unique_ptr<MidiInput> midiin;
  std::string port_name;
};
using PortOutcome = std::variant<PortOpened, PortFailed, PortCancelled>;

// Where an input delivers its messages: an RtMidi input callback and its
// user data.
struct InputCallback {
  RtMidiIn::RtMidiCallback callback;
  void* user_data;
};

// Opens the port that `port_text` designates, or, without it, a virtual
// input port "MIDI input" of client "tessilo". Back ends that cannot create
// virtual ports (Windows MM) ask at the console which port to open. Messages
// go to `callback` from the moment the port is open; it must outlive the input.
PortOutcome open_midi_input(const std::optional<std::string>& port_text, RtMidi::Api api,
                            InputCallback callback);

// What --wait waits for: the port that a port text names, while no port
// matches it (a port number is not waited for), or, on a back end that cannot
// create a virtual port, the first port of all. It lists the ports through a
// MIDI client of its own, which must be gone before the port is opened.
class PortWait {
 public:
  PortWait(std::optional<std::string> port_text, RtMidi::Api api);
  ~PortWait();
  PortWait(const PortWait&) = delete;
  PortWait& operator=(const PortWait&) = delete;

  // Whether there is nothing (left) to wait for: the port is listed, or the
  // back end cannot be asked, and the opening fails as it would without
  // --wait.
  bool over();

 private:
  std::optional<std::string> port_text_;
  std::unique_ptr<RtMidiInput::Diagnostics> diagnostics_;
  std::unique_ptr<RtMidiIn> midiin_;
};

// The input ports of a back end, numbered as `--port N` takes them; or why
// the back end could not be asked.
using PortList = std::variant<std::vector<std::string>, PortFailed>;
PortList list_midi_inputs(RtMidi::Api api);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MIDI_PORT_H_
