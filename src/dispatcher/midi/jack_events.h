// Whole JACK events for RtMidi's JACK input. RtMidi 5 takes every JACK event
// after a system exclusive start that does not end in 0xF7 for a continuation
// of it, until some event ends in 0xF7: one unterminated message silences
// every later one, note offs included. On JACK each event is one whole
// message, and in MIDI 1.0 any status byte but a real-time one ends a system
// exclusive message.
#ifndef TESSILO_DISPATCHER_MIDI_JACK_EVENTS_H_
#define TESSILO_DISPATCHER_MIDI_JACK_EVENTS_H_

#include <RtMidi.h>

#include <memory>

namespace tessilo {

// What reads the JACK events of an input in RtMidi's place; it must outlive
// the input.
class JackEventReader {
 public:
  virtual ~JackEventReader() = default;
};

// Makes the JACK input `midiin` hand each JACK event to its callback as one
// whole message, through RtMidi's own filter (ignoreTypes) as before. Call it
// before a port opens. Null for any other API, or when the input has no JACK
// client (no server).
std::unique_ptr<JackEventReader> read_whole_jack_events(RtMidiIn& midiin);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_JACK_EVENTS_H_
