/*
 * Leaves any input as it is, still read by RtMidi itself, since no reader replaces it.
 */
#include "midi/jack_events.h"

namespace tessilo {

std::unique_ptr<JackEventReader> read_whole_jack_events(RtMidiIn&) { return nullptr; }

}  // namespace tessilo
