#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/log.h"
#include "midi/connection_watch.h"

namespace tessilo {
namespace {

bool same(const snd_seq_addr_t& a, const snd_seq_addr_t& b) {
  return a.client == b.client && a.port == b.port;
}

// The sequencer address that RtMidi appends to the names it lists:
// "nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0".
std::optional<snd_seq_addr_t> listed_address(const std::string& name) {
  const std::size_t space = name.rfind(' ');
  if (space == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const long client = std::strtol(name.c_str() + space + 1, &end, 10);
  if (end == name.c_str() + space + 1 || *end != ':') return std::nullopt;
  const char* port_text = end + 1;
  const long port = std::strtol(port_text, &end, 10);
  if (end == port_text || *end != '\0' || client < 0 || client > 255 || port < 0 || port > 255) {
    return std::nullopt;
  }
  return snd_seq_addr_t{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
}

// A client of the program's own that receives the sequencer's announcements
// (clients and ports that come and go, subscriptions made and ended) and
// asks who is subscribed to the port of RtMidi's client, found by the
// program's pid.
class AlsaConnectionWatch : public ConnectionWatch {
 public:
  AlsaConnectionWatch(snd_seq_t* seq, std::string own_port_name)
      : seq_(seq), own_port_name_(std::move(own_port_name)) {}
  ~AlsaConnectionWatch() override { snd_seq_close(seq_); }
  AlsaConnectionWatch(const AlsaConnectionWatch&) = delete;
  AlsaConnectionWatch& operator=(const AlsaConnectionWatch&) = delete;

  bool find_own_port() override {
    own_ = find_rtmidi_port();
    if (own_) senders_ = subscribers();
    return own_.has_value();
  }

  bool connection_ended() override {
    if (!own_) return false;
    bool ended = read_announcements();
    // Whatever the announcements missed (an overrun of the client's buffer):
    // a sender that was subscribed and is no longer.
    const std::vector<snd_seq_addr_t> now = subscribers();
    for (const auto& sender : senders_) ended = ended || !contains(now, sender);
    senders_ = now;
    return ended;
  }

  bool connected_from(const std::string& listed_name) override {
    const std::optional<snd_seq_addr_t> sender = listed_address(listed_name);
    return !own_ || (sender && contains(subscribers(), *sender));
  }

  // RtMidi's input thread is one of its own, at normal priority.
  ClientThreads client_threads() override { return {}; }

  bool subscribe_to_announcements() {
    const int port = snd_seq_create_simple_port(seq_, "announcements", SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    return port >= 0 && snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM,
                                             SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0;
  }

 private:
  static bool contains(const std::vector<snd_seq_addr_t>& addresses, const snd_seq_addr_t& wanted) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const snd_seq_addr_t& address) { return same(address, wanted); });
  }

  std::optional<snd_seq_addr_t> find_rtmidi_port() {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    const int own_client = snd_seq_client_id(seq_);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int number = snd_seq_client_info_get_client(client);
      if (number == own_client || snd_seq_client_info_get_pid(client) != getpid()) continue;
      snd_seq_port_info_set_client(port, number);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if (own_port_name_ == snd_seq_port_info_get_name(port)) {
          return *snd_seq_port_info_get_addr(port);
        }
      }
    }
    return std::nullopt;
  }

  // Who is subscribed to the own port as a sender.
  std::vector<snd_seq_addr_t> subscribers() {
    std::vector<snd_seq_addr_t> out;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &*own_);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
      out.push_back(*snd_seq_query_subscribe_get_addr(query));
      snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return out;
  }

  // Takes what the announce port delivered; true when a sender of the own
  // port left: its subscription ended, or its port or client went (the
  // kernel ends their subscriptions without a word of its own).
  bool read_announcements() {
    bool ended = false;
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int result = snd_seq_event_input(seq_, &event);
      if (result == -ENOSPC) {
        ended = true;  // the buffer overran: anything may have happened
        continue;
      }
      if (result < 0 || !event) break;
      ended = ended || ends_a_sender(*event);
    }
    return ended;
  }

  bool ends_a_sender(const snd_seq_event_t& event) {
    switch (event.type) {
      case SND_SEQ_EVENT_PORT_SUBSCRIBED:
        if (same(event.data.connect.dest, *own_) &&
            !contains(senders_, event.data.connect.sender)) {
          senders_.push_back(event.data.connect.sender);
        }
        return false;
      case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        return same(event.data.connect.dest, *own_) && forget_sender(event.data.connect.sender);
      case SND_SEQ_EVENT_PORT_EXIT:
        return forget_sender(event.data.addr);
      case SND_SEQ_EVENT_CLIENT_EXIT:
        return std::erase_if(senders_, [&](const snd_seq_addr_t& sender) {
                 return sender.client == event.data.addr.client;
               }) > 0;
      default:
        return false;
    }
  }

  bool forget_sender(const snd_seq_addr_t& sender) {
    return std::erase_if(senders_,
                         [&](const snd_seq_addr_t& known) { return same(known, sender); }) > 0;
  }

  snd_seq_t* seq_;
  std::string own_port_name_;
  std::optional<snd_seq_addr_t> own_;
  // The own port's senders as the announcements and the last query told.
  std::vector<snd_seq_addr_t> senders_;
};

}  // namespace

std::unique_ptr<ConnectionWatch> watch_alsa_connections(std::string_view own_port_name) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  snd_seq_set_client_name(seq, WATCH_CLIENT_NAME);
  auto watch = std::make_unique<AlsaConnectionWatch>(seq, std::string(own_port_name));
  if (!watch->subscribe_to_announcements()) {
    logger().debug("MIDI input: the ALSA sequencer's announcements cannot be received");
    return nullptr;
  }
  return watch;
}

}  // namespace tessilo
