// The IPC of sway and of the compositors that speak it (i3's protocol over a
// Unix socket, named by SWAYSOCK): the framing of its messages, and what they
// say about the focused view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessilo::sway {

// Message types of the requests used here, and of the events subscribed to
// (an event's type has the high bit set).
enum class MessageType : std::uint32_t {
  kGetTree = 4,
  kSubscribe = 2,
  kWorkspaceEvent = 0x80000000u | 0,
  kWindowEvent = 0x80000000u | 3,
};

struct Message {
  std::uint32_t type = 0;
  std::string payload;  // JSON
};

// One request as it goes over the socket: "i3-ipc", the payload's length and
// the type (both 32 bits, in the machine's byte order), the payload.
std::string encode(MessageType type, std::string_view payload);

// Splits what the socket delivers into messages; bytes may arrive in any
// pieces.
class MessageReader {
 public:
  void feed(std::string_view bytes);
  // The next whole message, if one has arrived. A stream that does not start
  // with the magic string is broken: `broken()` turns true and nothing more
  // is returned.
  std::optional<Message> next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  bool broken_ = false;
};

// The names of the focused view: its `app_id`, or for an XWayland window its
// X11 class. Empty when the focus is on no view (an empty workspace).
using AppNames = std::vector<std::string>;

// What one message says about the focus: a GET_TREE reply and a workspace
// "focus" event name it (the focused node of the tree or of the workspace); a
// window "focus" event names its container. nullopt when the message does
// not tell (another event, another change, JSON that cannot be read).
std::optional<AppNames> focus_in(const Message& message);

// A window "close" event: the focus moves on, and when the closed view was the
// last of its workspace no event says so; the tree says where it is.
bool closes_a_view(const Message& message);

}  // namespace tessilo::sway
