#include <alsa/asoundlib.h>

#include "console/log.h"
#include "midi/alsa_input_pool.h"
#include "midi/rtmidi_internals.h"

namespace tessilo {
namespace {

// The first member of RtMidi's record of an ALSA input: its sequencer client.
struct RtMidiAlsaHead {
  snd_seq_t* seq;
};

// The kernel's SNDRV_SEQ_MAX_EVENTS: ten times the default pool.
constexpr std::size_t LARGEST_INPUT_POOL = 2000;

}  // namespace

void enlarge_alsa_input_pool(RtMidiIn& midiin) {
  if (midiin.getCurrentApi() != RtMidi::LINUX_ALSA) return;
  auto* head = rtmidi_internals::api_data<RtMidiAlsaHead>(midiin);
  if (head == nullptr || head->seq == nullptr) return;
  if (const int result = snd_seq_set_client_pool_input(head->seq, LARGEST_INPUT_POOL); result < 0) {
    logger().debug("MIDI input: the sequencer's input pool stays as it was: {}",
                   snd_strerror(result));
  }
}

}  // namespace tessilo
