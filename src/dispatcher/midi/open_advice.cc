#include "open_advice.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tessilo {
namespace {

// The back end's name as a user reads it.
std::string_view shown_name(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return "ALSA";
    case RtMidi::UNIX_JACK:
      return "JACK";
    case RtMidi::MACOSX_CORE:
      return "CoreMIDI";
    case RtMidi::WINDOWS_MM:
      return "Windows multimedia";
    default:
      return "default";
  }
}

// The word of `--backend` for `api`.
std::string backend_word(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return "alsa";
    case RtMidi::UNIX_JACK:
      return "jack";
    case RtMidi::MACOSX_CORE:
      return "coremidi";
    case RtMidi::WINDOWS_MM:
      return "windowsmm";
    default:
      return RtMidi::getApiName(api);
  }
}

bool compiled(RtMidi::Api api) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), api) != apis.end();
}

}  // namespace

std::string open_advice(RtMidi::Api api, Sequencer sequencer, JackServer jack) {
  if (api != RtMidi::LINUX_ALSA) return "";
  std::string advice;
  if (sequencer == Sequencer::kMissing) {
    advice = "/dev/snd/seq is missing: the ALSA sequencer's kernel module is not loaded "
             "(sudo modprobe snd-seq)";
  }
  if (jack == JackServer::kRunning) {
    advice += (advice.empty() ? "" : "; ") + std::string("a JACK server is running: try -b jack");
  }
  return advice;
}

std::string open_advice(RtMidi::Api api) {
  if (api != RtMidi::LINUX_ALSA) return "";
  std::error_code error;
  const Sequencer sequencer =
      std::filesystem::exists("/dev/snd/seq", error) ? Sequencer::kPresent : Sequencer::kMissing;
  return open_advice(api, sequencer, probe_jack_server());
}

RtMidi::Api tried_api(RtMidi::Api requested) {
  if (requested != RtMidi::UNSPECIFIED && compiled(requested)) return requested;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return apis.empty() ? RtMidi::UNSPECIFIED : apis.front();
}

std::optional<std::string> missing_backend_warning(RtMidi::Api requested, RtMidi::Api used) {
  if (requested == RtMidi::UNSPECIFIED || compiled(requested)) return std::nullopt;
  return fmt::format("This build has no {} back end; using {}", shown_name(requested),
                     backend_word(used));
}

}  // namespace tessilo
