// Watching an opened MIDI input port: noticing that it is gone (the device
// unplugged, the sending program ended) and finding it again when it comes
// back. RtMidi reports no such events, so the watch compares port lists.
#ifndef TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_
#define TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "midi_input.h"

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

  PortWatch(std::string opened_name, PortNaming naming);

  // What `names`, the back end's input ports now, mean for the opened port:
  // Gone once when it has left the list, Back while it is gone and a port of
  // its stable name is listed, Unchanged otherwise.
  Change update(const std::vector<std::string>& names);

  // After Back: the port was opened again under `name`.
  void reopened(std::string name);

  const std::string& opened_name() const { return opened_name_; }

 private:
  std::string opened_name_;
  PortNaming naming_;
  bool gone_ = false;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_PORT_WATCH_H_
