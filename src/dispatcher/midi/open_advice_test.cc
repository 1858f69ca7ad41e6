#include "midi/open_advice.h"

#include <gtest/gtest.h>

#include <string>

namespace tessilo {
namespace {

struct AdviceCase {
  RtMidi::Api api;
  Sequencer sequencer;
  JackServer jack;
  std::string advice;
};

class OpenAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(OpenAdvice, SaysWhatToTryAfterAFailedOpening) {
  const AdviceCase& c = GetParam();
  EXPECT_EQ(open_advice(c.api, c.sequencer, c.jack), c.advice);
}

// Written out again here, so that a change of the wording shows up as a failure.
constexpr char NO_SEQUENCER[] =
    "/dev/snd/seq is missing: the ALSA sequencer's kernel module is not loaded (sudo modprobe "
    "snd-seq)";
constexpr char TRY_JACK[] = "a JACK server is running: try -b jack";

// All four ALSA combinations, then two other back ends that get no advice even with the sequencer
// missing.
INSTANTIATE_TEST_SUITE_P(
    Failures, OpenAdvice,
    ::testing::Values(
        AdviceCase{RtMidi::LINUX_ALSA, Sequencer::kMissing, JackServer::kRunning,
                   std::string(NO_SEQUENCER) + "; " + TRY_JACK},
        AdviceCase{RtMidi::LINUX_ALSA, Sequencer::kMissing, JackServer::kNotRunning, NO_SEQUENCER},
        AdviceCase{RtMidi::LINUX_ALSA, Sequencer::kPresent, JackServer::kRunning, TRY_JACK},
        AdviceCase{RtMidi::LINUX_ALSA, Sequencer::kPresent, JackServer::kNotRunning, ""},
        // JACK's own failures say that no server runs; nothing to add
        AdviceCase{RtMidi::UNIX_JACK, Sequencer::kMissing, JackServer::kNotRunning, ""},
        AdviceCase{RtMidi::WINDOWS_MM, Sequencer::kMissing, JackServer::kNotRunning, ""}));

// Every build has ALSA or the Windows multimedia back end, and none has
// CoreMIDI: a word for it falls back on what RtMidi tries first.
TEST(MissingBackend, OneWarningNamesTheBackEndThatStandsIn) {
  const RtMidi::Api first = tried_api(RtMidi::UNSPECIFIED);
  ASSERT_TRUE(first == RtMidi::LINUX_ALSA || first == RtMidi::WINDOWS_MM) << first;
  // A back end outside the build gives way to the first one, while a compiled one is kept.
  EXPECT_EQ(tried_api(RtMidi::MACOSX_CORE), first);
  EXPECT_EQ(tried_api(first), first);
  // The second argument is only named, not looked up, so both texts can be checked on any build.
  EXPECT_EQ(missing_backend_warning(RtMidi::MACOSX_CORE, RtMidi::LINUX_ALSA),
            "This build has no CoreMIDI back end; using alsa");
  EXPECT_EQ(missing_backend_warning(RtMidi::MACOSX_CORE, RtMidi::WINDOWS_MM),
            "This build has no CoreMIDI back end; using windowsmm");
  EXPECT_EQ(missing_backend_warning(first, first), std::nullopt);
  EXPECT_EQ(missing_backend_warning(RtMidi::UNSPECIFIED, first), std::nullopt);
}

}  // namespace
}  // namespace tessilo
