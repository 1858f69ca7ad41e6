// What the MIDI system says of the connections to the program's own input
// port (the one that RtMidi registers, virtual or connected to the opened
// port), watched through a small MIDI client of the program's own beside
// RtMidi's, which shows none of them.
//
// A listed name does not tell a port from the one that went before it: the
// ALSA sequencer gives a port that a program made again at once the freed
// address, and JACK the freed name. The connection tells: it ended with the
// old port, and nobody has made it to the new one.
#ifndef TESSILO_DISPATCHER_MIDI_CONNECTION_WATCH_H_
#define TESSILO_DISPATCHER_MIDI_CONNECTION_WATCH_H_

#include <memory>
#include <string>
#include <string_view>

#include "scheduling/thread_priority.h"

namespace tessilo {

// The name of the watch's own client.
inline constexpr char WATCH_CLIENT_NAME[] = "tessilo watch";

class ConnectionWatch {
 public:
  virtual ~ConnectionWatch() = default;

  // After the program's port has been opened: finds it among the MIDI
  // system's ports. False when it cannot be told apart from others; the
  // watch then tells nothing, and the program watches by listed names alone.
  virtual bool find_own_port() = 0;

  // Whether a connection to the own port ended since the last call: a
  // sender left it (unsubscribed, disconnected, its port or program gone).
  // Main thread.
  virtual bool connection_ended() = 0;

  // Whether the port that the back end lists as `listed_name` is connected
  // to the own port now. Main thread.
  virtual bool connected_from(const std::string& listed_name) = 0;

  // How the MIDI system runs its clients' threads, as its server says.
  virtual ClientThreads client_threads() = 0;
};

// A watch for the ALSA sequencer, made before the program's port opens;
// null where the program was built without ALSA or the sequencer cannot be
// opened. `own_port_name` is the name that RtMidi gives its port.
std::unique_ptr<ConnectionWatch> watch_alsa_connections(std::string_view own_port_name);

// The same for JACK: the own port is the one of `own_port_name` that was
// registered after this call.
std::unique_ptr<ConnectionWatch> watch_jack_connections(std::string_view own_port_name);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_CONNECTION_WATCH_H_
