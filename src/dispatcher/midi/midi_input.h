// An opened MIDI input as a session uses it, whatever the MIDI library behind
// it: the kind of port, the back end's port list, the connections to the
// port, closing the port and connecting it again. midi_port.h implements it
// with RtMidi.
#ifndef TESSILO_DISPATCHER_MIDI_MIDI_INPUT_H_
#define TESSILO_DISPATCHER_MIDI_MIDI_INPUT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "scheduling/thread_priority.h"

namespace tessilo {

// Whether the opened port is a virtual one of the program's own or an
// existing port of a device or another program.
enum class PortKind { kVirtual, kExisting };

// The numbers that a back end appends to the names it lists, and that may
// change when a device comes back.
enum class PortNaming {
  kAsListed,       // nothing appended (JACK's client:port names)
  kClientAndPort,  // " 24:0" (ALSA's client and port numbers)
  kDeviceIndex,    // " 1" (the Windows multimedia back end's device index)
};

// What becomes of an input when the start-up fails after its port opened.
enum class FailureDisposal {
  kDestroy,  // released as usual while the failure unwinds
  // Never released: the process ends at once after the failure's message is
  // written, and the system closes the MIDI client.
  kAbandon,
};

// A port as the back end lists it.
struct ListedPort {
  std::string name;
  // What tells the device apart where the back end knows it (the device
  // interface of a Windows multimedia device, which stays when the device
  // indices shift); empty otherwise, and the name tells.
  std::string device;

  bool operator==(const ListedPort&) const = default;
};

class MidiInput {
 public:
  virtual ~MidiInput() = default;

  virtual PortKind kind() const = 0;

  // How the back end decorates the names that ports() lists.
  virtual PortNaming naming() const = 0;

  // What to do with the input when the start-up fails after its port opened.
  virtual FailureDisposal disposal_on_failure() const = 0;

  // The back end's input ports as they are now.
  virtual std::vector<ListedPort> ports() = 0;

  // The existing port that was opened last, as it was listed then.
  virtual ListedPort opened_port() const = 0;

  // Whether a connection to the program's own port ended since the last
  // call: a sender left a virtual port, or the opened port's connection
  // ended. False where the back end cannot tell. Main thread.
  virtual bool connection_ended() = 0;

  // Whether the opened existing port is still connected to the program's
  // port (its device not removed); true where the back end cannot tell.
  // Main thread.
  virtual bool opened_port_connected() = 0;

  // How the MIDI system runs its clients' threads (JACK's process thread).
  virtual ClientThreads client_threads() = 0;

  // Connects to port `index` of ports() after the opened port has gone
  // away; messages go where they went before. Returns whether the port is
  // listened to again: false when the back end reported a failure (what it
  // reported is logged at ERROR level) or the connection is not there
  // afterwards; nothing is thrown. The connections that the reopening ended
  // are not reported by connection_ended(). Main thread.
  virtual bool reopen(std::size_t index) = 0;

  // Closes the port: no message is delivered once it returns.
  virtual void close_port() = 0;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MIDI_INPUT_H_
