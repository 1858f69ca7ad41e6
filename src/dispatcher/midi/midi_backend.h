// The MIDI back ends that the command line names (`--backend WORD`), without
// the MIDI library's types, so that the command line does not depend on it.
#ifndef TESSILO_DISPATCHER_MIDI_MIDI_BACKEND_H_
#define TESSILO_DISPATCHER_MIDI_MIDI_BACKEND_H_

#include <array>
#include <string_view>
#include <utility>

namespace tessilo {

enum class MidiBackend { kAlsa, kJack, kCoreMidi, kWindowsMm };

// The back-end words of the command line and the back end of each.
inline constexpr std::array<std::pair<std::string_view, MidiBackend>, 4> BACKEND_MAP = {{
    {"alsa", MidiBackend::kAlsa},
    {"jack", MidiBackend::kJack},
    {"coremidi", MidiBackend::kCoreMidi},
    {"windowsmm", MidiBackend::kWindowsMm},
}};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MIDI_BACKEND_H_
