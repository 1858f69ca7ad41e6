/*
 * Does nothing, so the input keeps the pool it has.
 */
#include "midi/alsa_input_pool.h"

namespace tessilo {

void enlarge_alsa_input_pool(RtMidiIn&) {}

}  // namespace tessilo
