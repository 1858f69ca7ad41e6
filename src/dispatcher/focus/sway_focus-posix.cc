/*
 * Follows the focus over sway's IPC socket. Opening connects and sends two requests, then hands
 * the socket to a watch whose thread reads the stream, cuts it into messages and reports the names
 * found in them. When a view closes, the thread asks for the tree again, and the answer comes back
 * through the same loop. The destructor wakes the thread by shutting the socket down and waits for
 * it before closing.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "focus/sway_focus.h"

namespace tessilo {
namespace {

constexpr std::string_view SUBSCRIPTION = R"(["window","workspace"])";

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error result; without it SIGPIPE could end the
    // program. A send may also take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int connect_to(const std::string& path, std::string& why_not) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, as the terminating null needs one byte.
  if (path.size() >= sizeof address.sun_path) {
    why_not = "the socket's path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0 ||
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Read before close(), which may change errno.
    why_not = std::strerror(errno);
    if (socket >= 0) ::close(socket);
    return -1;
  }
  return socket;
}

}  // namespace

std::unique_ptr<SwayFocusWatch> SwayFocusWatch::open(const std::string& path, OnFocus on_focus,
                                                     std::string& why_not) {
  const int socket = connect_to(path, why_not);
  if (socket < 0) return nullptr;
  // The subscription first, so that a change between the tree's answer and
  // the subscription cannot be missed: its event comes after the tree.
  if (!send_all(socket, sway::encode(sway::MessageType::kSubscribe, SUBSCRIPTION)) ||
      !send_all(socket, sway::encode(sway::MessageType::kGetTree, ""))) {
    why_not = std::strerror(errno);
    ::close(socket);
    return nullptr;
  }
  return std::unique_ptr<SwayFocusWatch>(new SwayFocusWatch(socket, std::move(on_focus)));
}

// The thread starts inside the initializer list and uses the other members at once, so thread_ has
// to stay the last one declared.
SwayFocusWatch::SwayFocusWatch(int socket, OnFocus on_focus)
    : socket_(socket), on_focus_(std::move(on_focus)), thread_([this] { run(); }) {}

SwayFocusWatch::~SwayFocusWatch() {
  // Set before the shutdown, so that the thread sees it when its recv ends and leaves out the
  // final report.
  stopping_.store(true);
  ::shutdown(socket_, SHUT_RDWR);  // ends the thread's recv
  // The descriptor is closed only after this, or its number could be reused while the thread still
  // reads from it.
  thread_.join();
  ::close(socket_);
}

void SwayFocusWatch::run() {
  sway::MessageReader reader;
  char buffer[8192];
  bool open = true;
  while (open) {
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    // One recv may bring several messages or a part of one; the reader keeps an incomplete rest
    // for the next round.
    while (auto message = reader.next()) {
      if (auto names = sway::focus_in(*message)) on_focus_(*names);
      if (sway::closes_a_view(*message)) {
        // Once a send has failed no further one is tried, but the messages already read are still
        // handled.
        open = open && send_all(socket_, sway::encode(sway::MessageType::kGetTree, ""));
      }
    }
    open = open && !reader.broken();
  }
  if (!stopping_.load()) on_focus_({});
}

}  // namespace tessilo
