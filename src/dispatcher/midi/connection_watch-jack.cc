#include <jack/jack.h>
#include <jack/thread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "console/log.h"
#include "midi/connection_watch.h"

namespace tessilo {
namespace {

// The full names of JACK's MIDI input ports whose short name is `short_name`.
std::vector<std::string> input_ports_named(jack_client_t* client, const std::string& short_name) {
  std::vector<std::string> out;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
  if (!ports) return out;
  for (const char** port = ports; *port; ++port) {
    const std::string name = *port;
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && name.compare(colon + 1, std::string::npos, short_name) == 0) {
      out.push_back(name);
    }
  }
  jack_free(static_cast<void*>(ports));
  return out;
}

// A client of the program's own, without ports, told of every connection
// that JACK makes or ends. RtMidi's client is not reachable, and JACK names
// it as it likes ("tessilo-01" when "tessilo" is taken; jack_get_client_pid
// is not implemented on the library side of JACK 2): the own port is the one
// of its name that was registered while RtMidi opened it.
class JackConnectionWatch : public ConnectionWatch {
 public:
  JackConnectionWatch(jack_client_t* client, std::string own_port_name)
      : client_(client),
        own_port_name_(std::move(own_port_name)),
        before_(input_ports_named(client, own_port_name_)) {}
  ~JackConnectionWatch() override { jack_client_close(client_); }
  JackConnectionWatch(const JackConnectionWatch&) = delete;
  JackConnectionWatch& operator=(const JackConnectionWatch&) = delete;

  bool start() {
    jack_set_port_connect_callback(client_, on_connection, this);
    return jack_activate(client_) == 0;
  }

  bool find_own_port() override {
    std::vector<std::string> added;
    for (const auto& name : input_ports_named(client_, own_port_name_)) {
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    }
    // Another program of this name opened its port at the same moment.
    if (added.size() != 1) return false;
    own_.store(jack_port_by_name(client_, added.front().c_str()));
    ended_.store(false);
    return own_.load() != nullptr;
  }

  bool connection_ended() override { return ended_.exchange(false); }

  bool connected_from(const std::string& listed_name) override {
    jack_port_t* own = own_.load();
    if (!own) return true;
    const char** connections = jack_port_get_all_connections(client_, own);
    if (!connections) return false;
    bool found = false;
    for (const char** name = connections; *name; ++name) found = found || listed_name == *name;
    jack_free(static_cast<void*>(connections));
    return found;
  }

  ClientThreads client_threads() override {
    if (!jack_is_realtime(client_)) return {ClientThreads::Scheduling::kNormal, 0};
    return {ClientThreads::Scheduling::kRealtime, jack_client_real_time_priority(client_)};
  }

 private:
  // JACK's notification thread.
  static void on_connection(jack_port_id_t /*source*/, jack_port_id_t destination, int connected,
                            void* arg) {
    auto* watch = static_cast<JackConnectionWatch*>(arg);
    jack_port_t* own = watch->own_.load();
    if (!connected && own && jack_port_by_id(watch->client_, destination) == own) {
      watch->ended_.store(true);
    }
  }

  jack_client_t* client_;
  std::string own_port_name_;
  std::vector<std::string> before_;  // the ports of that name before RtMidi's
  std::atomic<jack_port_t*> own_{nullptr};
  std::atomic<bool> ended_{false};
};

}  // namespace

std::unique_ptr<ConnectionWatch> watch_jack_connections(std::string_view own_port_name) {
  jack_client_t* client = jack_client_open(WATCH_CLIENT_NAME, JackNoStartServer, nullptr);
  if (!client) return nullptr;
  auto watch = std::make_unique<JackConnectionWatch>(client, std::string(own_port_name));
  if (!watch->start()) {
    logger().debug("MIDI input: JACK's connections cannot be watched");
    return nullptr;
  }
  return watch;
}

}  // namespace tessilo
