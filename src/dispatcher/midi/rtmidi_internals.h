// What RtMidi keeps of its back ends in protected members, reached from
// classes of our own (a pointer to a protected member may be formed through
// a derived class): its API object, the back end's own record, and the input
// data that the back end shares with its callback.
#ifndef TESSILO_DISPATCHER_MIDI_RTMIDI_INTERNALS_H_
#define TESSILO_DISPATCHER_MIDI_RTMIDI_INTERNALS_H_

#include <RtMidi.h>

namespace tessilo::rtmidi_internals {

struct ApiOf : RtMidi {
  static MidiApi* RtMidi::*member() { return &ApiOf::rtapi_; }
};
struct ApiDataOf : MidiApi {
  static void* MidiApi::*member() { return &ApiDataOf::apiData_; }
};
struct InputDataOf : MidiInApi {
  static MidiInApi::RtMidiInData MidiInApi::*member() { return &InputDataOf::inputData_; }
};

// The back end's own record of `midiin` (JackMidiData, AlsaMidiData in
// RtMidi.cpp), whose first members have stayed the same from RtMidi 2 to 6.
template <typename Head>
Head* api_data(RtMidiIn& midiin) {
  return static_cast<Head*>(midiin.*ApiOf::member()->*ApiDataOf::member());
}

inline MidiInApi::RtMidiInData& input_data(RtMidiIn& midiin) {
  return static_cast<MidiInApi*>(midiin.*ApiOf::member())->*InputDataOf::member();
}

}  // namespace tessilo::rtmidi_internals

#endif  // TESSILO_DISPATCHER_MIDI_RTMIDI_INTERNALS_H_
