// The counts of the messages at each step of the input, for the tests that
// follow a lost message from the sender to the handler.
#ifndef TESSILO_DISPATCHER_MIDI_HOP_COUNTS_H_
#define TESSILO_DISPATCHER_MIDI_HOP_COUNTS_H_

#include "midi/midi_input_queue.h"

namespace tessilo {

// The environment variable that names the file for the counts; without it
// nothing is written.
inline constexpr char HOP_COUNTS_VARIABLE[] = "TESSILO_HOP_COUNTS";

// Writes `counts` to the file that TESSILO_HOP_COUNTS names, one
// "STEP COUNT" line each (callbacks, pushed, popped, handled), replacing it.
void write_hop_counts(const MidiInputQueue::Counts& counts);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_HOP_COUNTS_H_
