#include "midi/midi_system.h"

namespace tessilo {

// This platform's MIDI system writes nothing of its own to the console.
void capture_midi_system_messages(SystemMessageWriter) {}

}  // namespace tessilo
