/*
 * Checks that api_for_backend maps each of four backend words to its own RtMidi API, and a missing
 * word to UNSPECIFIED.
 */
#include "dispatcher/midi_port.h"

#include <gtest/gtest.h>

namespace tessilo {
namespace {

TEST(BackendMap, WordsSelectTheirApiAndAbsenceLetsRtMidiChoose) {
  EXPECT_EQ(api_for_backend(std::nullopt), RtMidi::UNSPECIFIED);
  EXPECT_EQ(api_for_backend("alsa"), RtMidi::LINUX_ALSA);
  EXPECT_EQ(api_for_backend("jack"), RtMidi::UNIX_JACK);
  EXPECT_EQ(api_for_backend("coremidi"), RtMidi::MACOSX_CORE);
  EXPECT_EQ(api_for_backend("windowsmm"), RtMidi::WINDOWS_MM);
}

}  // namespace
}  // namespace tessilo
