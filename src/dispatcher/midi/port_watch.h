// Watching an opened MIDI input port: noticing that it is gone (the device
// unplugged, the sending program ended) and finding it again when it comes
// back. RtMidi reports no such events: the watch compares port lists, and
// takes the word of the MIDI system on the connection where the back end has
// one (connection_watch.h), since a port that a program opened again at once
// may be listed under the very name of the one that went.
#ifndef TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_
#define TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "midi/midi_input.h"

namespace tessilo {

// A port's name without the numbers that the back end appends to it as
// `naming` says, and that may change when the device comes back: ALSA's
// client:port ("nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0"), the Windows
// multimedia back end's device index ("Loop B 1").
std::string_view stable_port_name(std::string_view name, PortNaming naming);

class PortWatch {
 public:
  struct Unchanged {};
  struct Gone {};
  struct Back {
    std::size_t index;  // in the list given to update()
  };
  using Change = std::variant<Unchanged, Gone, Back>;

  // Whether the connection from the opened port is still there, as far as
  // the back end can tell.
  enum class Connection { kKept, kLost };

  PortWatch(ListedPort opened, PortNaming naming);

  // What `ports`, the back end's input ports now, and `connection` mean for
  // the opened port, which a port's device tells where it has one, else its
  // name: Gone once when it has left the list or its connection was lost;
  // then Back while a port to open again is listed: the opened one itself
  // (its device, else its exact name), else one of its stable name that was
  // not listed beside the opened one (an identical second device, listed all
  // along, is never taken for it); Unchanged otherwise.
  Change update(const std::vector<ListedPort>& ports, Connection connection = Connection::kKept);

  // After Back: the port was opened again as `port`.
  void reopened(ListedPort port);

  const std::string& opened_name() const { return opened_.name; }

 private:
  // The ports listed beside the opened one under its stable name, for as
  // long as they stay listed.
  void note_twins(const std::vector<ListedPort>& ports);
  void drop_twins_not_in(const std::vector<ListedPort>& ports);
  bool is_candidate(const ListedPort& port) const;

  ListedPort opened_;
  PortNaming naming_;
  bool gone_ = false;
  std::vector<ListedPort> twins_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_
