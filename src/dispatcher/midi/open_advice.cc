/*
 * Puts into words what a user can do about a failed opening or a back end that the build lacks.
 * The one-argument open_advice() looks at the machine and passes its findings to the
 * three-argument one, which only builds the text and so can be tested with made-up findings.
 * tried_api() and missing_backend_warning() both rest on RtMidi's list of compiled APIs.
 */
#include "midi/open_advice.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tessilo {
namespace {

// Each back end's word of `--backend` and its name as a user reads it.
struct BackendNames {
  RtMidi::Api api;
  std::string_view word;
  std::string_view shown;
};
constexpr std::array<BackendNames, 4> BACKEND_NAMES = {{
    {RtMidi::LINUX_ALSA, "alsa", "ALSA"},
    {RtMidi::UNIX_JACK, "jack", "JACK"},
    {RtMidi::MACOSX_CORE, "coremidi", "CoreMIDI"},
    {RtMidi::WINDOWS_MM, "windowsmm", "Windows multimedia"},
}};

// The names of `api`; RtMidi's own for an API without a word.
BackendNames names_of(RtMidi::Api api) {
  for (const BackendNames& names : BACKEND_NAMES) {
    if (names.api == api) return names;
  }
  // Empty names tell word_of() and shown_name_of() to ask RtMidi instead.
  return {api, "", ""};
}

std::string word_of(RtMidi::Api api) {
  const BackendNames names = names_of(api);
  return names.word.empty() ? RtMidi::getApiName(api) : std::string(names.word);
}

std::string shown_name_of(RtMidi::Api api) {
  const BackendNames names = names_of(api);
  return names.shown.empty() ? RtMidi::getApiDisplayName(api) : std::string(names.shown);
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
    advice =
        "/dev/snd/seq is missing: the ALSA sequencer's kernel module is not loaded "
        "(sudo modprobe snd-seq)";
  }
  if (jack == JackServer::kRunning) {
    // The separator appears only after a first part: both findings give "A; B", a JACK server
    // alone just "B".
    advice += (advice.empty() ? "" : "; ") + std::string("a JACK server is running: try -b jack");
  }
  return advice;
}

std::string open_advice(RtMidi::Api api) {
  if (api != RtMidi::LINUX_ALSA) return "";
  // With an error code exists() does not throw; a failed look returns false and counts as missing.
  std::error_code error;
  const Sequencer sequencer =
      std::filesystem::exists("/dev/snd/seq", error) ? Sequencer::kPresent : Sequencer::kMissing;
  return open_advice(api, sequencer, probe_jack_server());
}

RtMidi::Api tried_api(RtMidi::Api requested) {
  if (requested != RtMidi::UNSPECIFIED && compiled(requested)) return requested;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  // RtMidi tries its compiled APIs in this order when none is asked for.
  return apis.empty() ? RtMidi::UNSPECIFIED : apis.front();
}

std::optional<std::string> missing_backend_warning(RtMidi::Api requested, RtMidi::Api used) {
  if (requested == RtMidi::UNSPECIFIED || compiled(requested)) return std::nullopt;
  return fmt::format("This build has no {} back end; using {}", shown_name_of(requested),
                     word_of(used));
}

}  // namespace tessilo
