// What to try when a MIDI back end cannot be opened, and which back end
// stands in for one that the build lacks: the words that a bare error of the
// MIDI system does not say.
#ifndef TESSILO_DISPATCHER_MIDI_OPEN_ADVICE_H_
#define TESSILO_DISPATCHER_MIDI_OPEN_ADVICE_H_

#include <RtMidi.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessilo {

// What is known of the machine's MIDI systems when an opening failed.
enum class Sequencer { kPresent, kMissing };  // /dev/snd/seq
enum class JackServer { kRunning, kNotRunning };

// The advice to add to the reason of an opening of `api` that failed, such as
// "a JACK server is running: try -b jack"; empty when there is none.
std::string open_advice(RtMidi::Api api, Sequencer sequencer, JackServer jack);

// The same for what this machine says now; only an ALSA failure asks it.
std::string open_advice(RtMidi::Api api);

// The API that an opening of `requested` tries first: `requested` itself
// where the build has it, otherwise the first that RtMidi falls back on.
RtMidi::Api tried_api(RtMidi::Api requested);

// "This build has no CoreMIDI back end; using alsa" when `requested` is a
// back end that the build lacks and RtMidi fell back on `used`.
std::optional<std::string> missing_backend_warning(RtMidi::Api requested, RtMidi::Api used);

// Whether a JACK server runs that a client may join; never starts one.
JackServer probe_jack_server();

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_OPEN_ADVICE_H_
