// The ALSA sequencer's input pool of RtMidi's ALSA input. It holds the events
// that wait to be read, 200 by default; when an event finds it full, the
// sequencer clears every waiting event at the next read (-ENOSPC, which RtMidi
// only reports on standard error): a burst that comes while the input thread
// is held up loses everything queued before it.
#ifndef TESSILO_DISPATCHER_MIDI_ALSA_INPUT_POOL_H_
#define TESSILO_DISPATCHER_MIDI_ALSA_INPUT_POOL_H_

#include <RtMidi.h>

namespace tessilo {

// Gives the ALSA input `midiin` the largest input pool that the sequencer
// allows; nothing for any other API.
void enlarge_alsa_input_pool(RtMidiIn& midiin);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_ALSA_INPUT_POOL_H_
