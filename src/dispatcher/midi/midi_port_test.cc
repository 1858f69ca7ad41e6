/*
 * Checks the plain mappings from a back-end word or an RtMidi API to a choice, without creating a
 * MIDI client.
 */
#include "midi/midi_port.h"

#include <gtest/gtest.h>

namespace tessilo {
namespace {

TEST(BackendMap, WordsSelectTheirApiAndAbsenceLetsRtMidiChoose) {
  EXPECT_EQ(api_for_backend(std::nullopt), RtMidi::UNSPECIFIED);
  // An unknown word would also yield UNSPECIFIED, so these checks fail if a word drops out of
  // BACKEND_MAP.
  EXPECT_EQ(api_for_backend("alsa"), RtMidi::LINUX_ALSA);
  EXPECT_EQ(api_for_backend("jack"), RtMidi::UNIX_JACK);
  EXPECT_EQ(api_for_backend("coremidi"), RtMidi::MACOSX_CORE);
  EXPECT_EQ(api_for_backend("windowsmm"), RtMidi::WINDOWS_MM);
}

TEST(BackendMap, EachApiNamesTheNumbersItAppendsToPortNames) {
  EXPECT_EQ(port_naming(RtMidi::LINUX_ALSA), PortNaming::kClientAndPort);
  EXPECT_EQ(port_naming(RtMidi::WINDOWS_MM), PortNaming::kDeviceIndex);
  // JACK and CoreMIDI have no case of their own in port_naming and take its default.
  EXPECT_EQ(port_naming(RtMidi::UNIX_JACK), PortNaming::kAsListed);
  EXPECT_EQ(port_naming(RtMidi::MACOSX_CORE), PortNaming::kAsListed);
}

TEST(BackendMap, OnlyAJackInputIsAbandonedWhenTheStartUpFails) {
  EXPECT_EQ(disposal_on_failure(RtMidi::UNIX_JACK), FailureDisposal::kAbandon);
  // UNSPECIFIED and the dummy API show that anything but JACK is destroyed.
  for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::WINDOWS_MM, RtMidi::MACOSX_CORE,
                          RtMidi::UNSPECIFIED, RtMidi::RTMIDI_DUMMY}) {
    EXPECT_EQ(disposal_on_failure(api), FailureDisposal::kDestroy) << "api " << api;
  }
}

}  // namespace
}  // namespace tessilo
