#include "midi/midi_port.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>

#include "console/console.h"
#include "console/log.h"
#include "midi/alsa_input_pool.h"
#include "midi/midi_system.h"
#include "midi/open_advice.h"
#include "text/text.h"

namespace tessilo {

// Collects what RtMidi and the MIDI system library report. Until the port is
// open the messages are kept for the failure's reason; afterwards they are
// logged, from whichever thread reports them.
struct RtMidiInput::Diagnostics {
  std::mutex mutex;
  std::vector<std::string> messages;
  bool failed = false;
  std::atomic<bool> opened{false};
  std::atomic<std::uint64_t> logged{0};  // the messages reported once opened

  void report(RtMidiError::Type type, std::string_view text) {
    std::string message(trim(text));
    if (message.empty()) return;
    if (opened.load()) {
      logger().error("MIDI input: {}", message);
      logged.fetch_add(1);
      return;
    }
    std::lock_guard lock(mutex);
    // RtMidi both prints and throws its errors: the printed copy comes first.
    if (messages.empty() || messages.back() != message) messages.push_back(std::move(message));
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) failed = true;
  }

  bool has_failed() {
    std::lock_guard lock(mutex);
    return failed;
  }

  std::string reason() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& message : messages) out += (out.empty() ? "" : "; ") + message;
    return out.empty() ? "the MIDI back end reported no reason" : out;
  }

  // Warnings of an opening that succeeded are not dropped.
  void mark_opened() {
    std::vector<std::string> pending;
    {
      std::lock_guard lock(mutex);
      pending.swap(messages);
    }
    opened.store(true);
    for (const auto& message : pending) logger().error("MIDI input: {}", message);
  }

  static void rtmidi_callback(RtMidiError::Type type, const std::string& text, void* user_data) {
    static_cast<Diagnostics*>(user_data)->report(type, text);
  }
};

namespace {

RtMidi::Api rtmidi_api(MidiBackend backend) {
  switch (backend) {
    case MidiBackend::kAlsa:
      return RtMidi::LINUX_ALSA;
    case MidiBackend::kJack:
      return RtMidi::UNIX_JACK;
    case MidiBackend::kCoreMidi:
      return RtMidi::MACOSX_CORE;
    case MidiBackend::kWindowsMm:
      return RtMidi::WINDOWS_MM;
  }
  return RtMidi::UNSPECIFIED;
}

// The diagnostics that the MIDI system library's own messages go to.
std::atomic<RtMidiInput::Diagnostics*> g_system_messages{nullptr};

void report_system_message(std::string_view text) {
  if (auto* diagnostics = g_system_messages.load()) {
    diagnostics->report(RtMidiError::WARNING, text);
  }
}

// Routes the MIDI system library's messages to `diagnostics` for the life of
// the object, or for the input's life once keep() was called.
class SystemMessageRoute {
 public:
  explicit SystemMessageRoute(RtMidiInput::Diagnostics& diagnostics) {
    g_system_messages.store(&diagnostics);
    capture_midi_system_messages(report_system_message);
  }
  ~SystemMessageRoute() {
    if (!kept_) g_system_messages.store(nullptr);
  }
  SystemMessageRoute(const SystemMessageRoute&) = delete;
  SystemMessageRoute& operator=(const SystemMessageRoute&) = delete;
  void keep() { kept_ = true; }

 private:
  bool kept_ = false;
};

// RtMidi writes what its constructor reports to std::cerr, before an error
// callback can be set; this catches those lines for the diagnostics instead.
class CerrCapture {
 public:
  CerrCapture() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(previous_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(captured_.str());
    for (std::string line; std::getline(in, line);) {
      if (!trim(line).empty()) out.push_back(line);
    }
    return out;
  }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// A back end that the build lacks: RtMidi falls back on the others, as when
// none is asked for, and the user is told once which one it took.
void warn_of_missing_backend(RtMidi::Api requested, RtMidi::Api used) {
  static std::atomic<bool> warned{false};
  if (auto warning = missing_backend_warning(requested, used); warning && !warned.exchange(true)) {
    logger().warning("{}", *warning);
  }
}

std::unique_ptr<RtMidiIn> create_input(RtMidi::Api api, RtMidiInput::Diagnostics& diagnostics) {
  std::unique_ptr<RtMidiIn> midiin;
  CerrCapture capture;
  const RtMidi::Api asked = tried_api(api) == api ? api : RtMidi::UNSPECIFIED;
  try {
    midiin = std::make_unique<RtMidiIn>(asked, std::string(CLIENT_NAME));
  } catch (const RtMidiError& error) {
    warn_of_missing_backend(api, tried_api(api));
    for (const auto& line : capture.lines()) diagnostics.report(RtMidiError::WARNING, line);
    diagnostics.report(error.getType(), error.getMessage());
    return nullptr;
  }
  warn_of_missing_backend(api, midiin->getCurrentApi());
  for (const auto& line : capture.lines()) diagnostics.report(RtMidiError::WARNING, line);
  midiin->setErrorCallback(RtMidiInput::Diagnostics::rtmidi_callback, &diagnostics);
  return midiin;
}

// What tells port `index` apart beyond its name, where the back end knows.
std::string device_of(RtMidi::Api api, unsigned index) {
  return api == RtMidi::WINDOWS_MM ? mm_input_device(index) : std::string();
}

std::vector<std::string> port_names(RtMidiIn& midiin) {
  std::vector<std::string> names;
  unsigned count = midiin.getPortCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(midiin.getPortName(i));
  return names;
}

bool can_create_virtual_ports(RtMidi::Api api) { return api != RtMidi::WINDOWS_MM; }

// Made before the port opens, as JACK's watch must see the ports that were
// there before the program's own.
std::unique_ptr<ConnectionWatch> watch_connections(RtMidi::Api api) {
  switch (api) {
#ifdef TESSILO_HAVE_ALSA
    case RtMidi::LINUX_ALSA:
      return watch_alsa_connections(VIRTUAL_PORT_NAME);
#endif
#ifdef TESSILO_HAVE_JACK
    case RtMidi::UNIX_JACK:
      return watch_jack_connections(VIRTUAL_PORT_NAME);
#endif
    default:
      return nullptr;
  }
}

// The watch once the port is open; null when it cannot tell the program's
// own port, and the port is then watched by listed names alone.
std::unique_ptr<ConnectionWatch> own_port_found(std::unique_ptr<ConnectionWatch> watch) {
  if (watch && !watch->find_own_port()) {
    logger().debug("MIDI input: the connections to the program's own port cannot be watched");
    return nullptr;
  }
  return watch;
}

PortOutcome failed(RtMidiInput::Diagnostics& diagnostics) {
  return PortFailed{diagnostics.reason()};
}

// The failure of a back end that could not even be set up (`api` as asked
// for), with what to try instead.
PortFailed not_created(RtMidiInput::Diagnostics& diagnostics, RtMidi::Api api) {
  std::string reason = diagnostics.reason();
  if (const std::string advice = open_advice(tried_api(api)); !advice.empty()) {
    reason += "; " + advice;
  }
  return PortFailed{std::move(reason)};
}

}  // namespace

RtMidi::Api api_for_backend(const std::optional<std::string>& backend) {
  if (backend) {
    for (const auto& [word, midi_backend] : BACKEND_MAP) {
      if (word == *backend) return rtmidi_api(midi_backend);
    }
  }
  return RtMidi::UNSPECIFIED;
}

PortNaming port_naming(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return PortNaming::kClientAndPort;
    case RtMidi::WINDOWS_MM:
      return PortNaming::kDeviceIndex;
    default:
      return PortNaming::kAsListed;
  }
}

FailureDisposal disposal_on_failure(RtMidi::Api api) {
  return api == RtMidi::UNIX_JACK ? FailureDisposal::kAbandon : FailureDisposal::kDestroy;
}

RtMidiInput::RtMidiInput(std::unique_ptr<RtMidiIn> midiin, std::unique_ptr<Diagnostics> diagnostics,
                         std::unique_ptr<ConnectionWatch> connections,
                         std::unique_ptr<JackEventReader> events, PortKind kind, ListedPort opened)
    : diagnostics_(std::move(diagnostics)),
      connections_(std::move(connections)),
      events_(std::move(events)),
      midiin_(std::move(midiin)),
      kind_(kind),
      opened_(std::move(opened)),
      removal_(watch_device_removal(opened_.device)) {
  g_system_messages.store(diagnostics_.get());
}

std::vector<ListedPort> RtMidiInput::ports() {
  std::vector<ListedPort> out;
  const std::vector<std::string> names = tessilo::port_names(*midiin_);
  for (unsigned i = 0; i < names.size(); ++i) out.push_back({names[i], device_of(api(), i)});
  return out;
}

bool RtMidiInput::connection_ended() { return connections_ && connections_->connection_ended(); }

bool RtMidiInput::opened_port_connected() {
  if (connections_) return connections_->connected_from(opened_.name);
  return !removal_ || !removal_->removed();
}

bool RtMidiInput::reopen(std::size_t index) {
  const std::uint64_t logged = diagnostics_->logged.load();
  const std::string name = midiin_->getPortName(static_cast<unsigned>(index));
  if (api() != RtMidi::UNIX_JACK) midiin_->closePort();
  midiin_->openPort(static_cast<unsigned>(index), std::string(VIRTUAL_PORT_NAME));
  // RtMidi reports its failures through the error callback, as warnings too
  // (a port number no longer listed), and never throws once that is set.
  if (diagnostics_->logged.load() != logged) return false;
  // The subscription that the closing ended, of a port that had gone.
  connection_ended();
  // Its JACK back end does not look at the result of the connect at all: a
  // port that is not listed after it, or not connected, was not opened.
  const std::vector<std::string> names = tessilo::port_names(*midiin_);
  if (name.empty() || std::find(names.begin(), names.end(), name) == names.end()) return false;
  if (connections_ && !connections_->connected_from(name)) return false;
  opened_ = {name, device_of(api(), static_cast<unsigned>(index))};
  removal_ = watch_device_removal(opened_.device);
  return true;
}

RtMidiInput::~RtMidiInput() {
  midiin_.reset();
  g_system_messages.store(nullptr);
}

void RtMidiInput::close_port() { midiin_->closePort(); }

PortOutcome open_midi_input(const std::optional<std::string>& port_text, RtMidi::Api api,
                            InputCallback callback) {
  auto diagnostics = std::make_unique<RtMidiInput::Diagnostics>();
  SystemMessageRoute route(*diagnostics);

  std::unique_ptr<JackEventReader> events;  // released after the input that it reads for
  std::unique_ptr<RtMidiIn> midiin = create_input(api, *diagnostics);
  if (!midiin || diagnostics->has_failed()) return not_created(*diagnostics, api);
  if (console::interrupted()) return PortCancelled{};
  std::unique_ptr<ConnectionWatch> connections = watch_connections(midiin->getCurrentApi());
  events = read_whole_jack_events(*midiin);
  enlarge_alsa_input_pool(*midiin);
  // Before the port opens: RtMidi keeps what arrives without a callback in a
  // queue of its own, which the callback never sees.
  midiin->setCallback(callback.callback, callback.user_data);

  std::string port_name;
  std::string device;
  PortKind kind = PortKind::kExisting;
  if (!port_text && can_create_virtual_ports(midiin->getCurrentApi())) {
    midiin->openVirtualPort(std::string(VIRTUAL_PORT_NAME));
    port_name = fmt::format("{}:{}", CLIENT_NAME, VIRTUAL_PORT_NAME);
    kind = PortKind::kVirtual;
  } else {
    std::vector<std::string> names = port_names(*midiin);
    if (diagnostics->has_failed()) return failed(*diagnostics);
    // The index is one of the list's, whatever the port text said: RtMidi's
    // JACK back end only warns about a bad port number.
    auto picked = pick_port(port_text, names, console::read_line, std::cerr);
    if (auto* failure = std::get_if<PortFailed>(&picked)) return std::move(*failure);
    if (auto* cancelled = std::get_if<PortCancelled>(&picked)) return std::move(*cancelled);
    const std::size_t index = std::get<std::size_t>(picked);
    midiin->openPort(static_cast<unsigned>(index), std::string(VIRTUAL_PORT_NAME));
    port_name = names[index];
    device = device_of(midiin->getCurrentApi(), static_cast<unsigned>(index));
  }
  if (diagnostics->has_failed()) return failed(*diagnostics);
  if (console::interrupted()) return PortCancelled{};

  diagnostics->mark_opened();
  route.keep();
  return PortOpened{
      std::make_unique<RtMidiInput>(std::move(midiin), std::move(diagnostics),
                                    own_port_found(std::move(connections)), std::move(events), kind,
                                    ListedPort{port_name, device}),
      port_name};
}

PortWait::PortWait(std::optional<std::string> port_text, RtMidi::Api api)
    : port_text_(std::move(port_text)), diagnostics_(std::make_unique<RtMidiInput::Diagnostics>()) {
  SystemMessageRoute route(*diagnostics_);
  midiin_ = create_input(api, *diagnostics_);
}

PortWait::~PortWait() = default;

bool PortWait::over() {
  if (!midiin_ || diagnostics_->has_failed()) return true;
  if (port_text_ && is_port_number(*port_text_)) return true;
  SystemMessageRoute route(*diagnostics_);
  const std::vector<std::string> names = port_names(*midiin_);
  if (diagnostics_->has_failed()) return true;
  if (!port_text_) return can_create_virtual_ports(midiin_->getCurrentApi()) || !names.empty();
  return !match_port(*port_text_, names).candidates.empty();
}

PortList list_midi_inputs(RtMidi::Api api) {
  RtMidiInput::Diagnostics diagnostics;
  SystemMessageRoute route(diagnostics);
  std::unique_ptr<RtMidiIn> midiin = create_input(api, diagnostics);
  if (!midiin || diagnostics.has_failed()) return not_created(diagnostics, api);
  std::vector<std::string> names = port_names(*midiin);
  if (diagnostics.has_failed()) return PortFailed{diagnostics.reason()};
  return names;
}

}  // namespace tessilo
