// The MIDI system library below RtMidi. alsa-lib, for one, prints its own
// complaints to standard error; they are routed to the program instead, so
// that they end up in the reason of a failed opening or in the log.
#ifndef TESSILO_DISPATCHER_MIDI_MIDI_SYSTEM_H_
#define TESSILO_DISPATCHER_MIDI_MIDI_SYSTEM_H_

#include <string_view>

namespace tessilo {

using SystemMessageWriter = void (*)(std::string_view message);

// Installs `writer` for the library's messages; a no-op where there is none.
void capture_midi_system_messages(SystemMessageWriter writer);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MIDI_SYSTEM_H_
