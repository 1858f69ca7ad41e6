// Built as a file of the handling room, only by the tests
// dispatcher.room_wall, which expects the build to fail, and
// dispatcher.room_wall_control, which expects it to succeed: the handling
// room does not link the MIDI room, so that the key path never reaches into
// the input queue, whose header is then out of reach.
#ifdef TESSILO_ROOM_WALL_CONTROL
#include "handling/held_keys.h"
#else
#include "midi/midi_input_queue.h"
#endif
