#include "focus/sway_ipc.h"

#include <simdjson.h>

#include <cstring>

namespace tessilo::sway {
namespace {

constexpr std::string_view MAGIC = "i3-ipc";
constexpr std::size_t HEADER_SIZE = MAGIC.size() + 2 * sizeof(std::uint32_t);
// A tree of a few hundred windows is far below this; a length beyond it means
// that the stream is out of step.
constexpr std::uint32_t LARGEST_PAYLOAD = 64u << 20;

std::uint32_t read_u32(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::string_view string_member(simdjson::dom::element node, const char* name) {
  std::string_view value;
  if (node[name].get(value) != simdjson::SUCCESS) return {};
  return value;
}

// The focused node's names: a Wayland view has an app_id; an XWayland one has
// none (null) and its class among the window properties. A workspace or an
// output that holds the focus names nothing.
AppNames names_of(simdjson::dom::element node) {
  if (std::string_view app_id = string_member(node, "app_id"); !app_id.empty()) {
    return {std::string(app_id)};
  }
  simdjson::dom::element properties;
  if (node["window_properties"].get(properties) == simdjson::SUCCESS) {
    if (std::string_view x11_class = string_member(properties, "class"); !x11_class.empty()) {
      return {std::string(x11_class)};
    }
  }
  return {};
}

// Depth first through "nodes" and "floating_nodes" to the one node whose
// "focused" is true.
std::optional<simdjson::dom::element> focused_node(simdjson::dom::element node) {
  bool focused = false;
  if (node["focused"].get(focused) == simdjson::SUCCESS && focused) return node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    simdjson::dom::array array;
    if (node[children].get(array) != simdjson::SUCCESS) continue;
    for (simdjson::dom::element child : array) {
      if (auto found = focused_node(child)) return found;
    }
  }
  return std::nullopt;
}

std::optional<AppNames> focus_in_tree(simdjson::dom::element root) {
  if (auto node = focused_node(root)) return names_of(*node);
  return std::nullopt;
}

// The member `name` of an event whose change is "focus".
std::optional<simdjson::dom::element> focus_change(simdjson::dom::element event, const char* name) {
  simdjson::dom::element member;
  if (string_member(event, "change") != "focus" || event[name].get(member) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return member;
}

// A window "focus" event's container is the view that took the focus.
std::optional<AppNames> focus_in_window_event(simdjson::dom::element event) {
  if (auto container = focus_change(event, "container")) return names_of(*container);
  return std::nullopt;
}

// A workspace "focus" event carries the whole workspace: the focus is on one
// of its views, or on the workspace itself when it is empty.
std::optional<AppNames> focus_in_workspace_event(simdjson::dom::element event) {
  if (auto workspace = focus_change(event, "current")) return focus_in_tree(*workspace);
  return std::nullopt;
}

}  // namespace

bool closes_a_view(const Message& message) {
  if (static_cast<MessageType>(message.type) != MessageType::kWindowEvent) return false;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  return parser.parse(message.payload).get(root) == simdjson::SUCCESS &&
         string_member(root, "change") == "close";
}

std::string encode(MessageType type, std::string_view payload) {
  std::string message(MAGIC);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto code = static_cast<std::uint32_t>(type);
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&code), sizeof code);
  message.append(payload);
  return message;
}

void MessageReader::feed(std::string_view bytes) { buffer_.append(bytes); }

std::optional<Message> MessageReader::next() {
  if (broken_ || buffer_.size() < HEADER_SIZE) return std::nullopt;
  const std::uint32_t length = read_u32(buffer_.data() + MAGIC.size());
  if (std::string_view(buffer_).substr(0, MAGIC.size()) != MAGIC || length > LARGEST_PAYLOAD) {
    broken_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  if (buffer_.size() < HEADER_SIZE + length) return std::nullopt;
  Message message{read_u32(buffer_.data() + MAGIC.size() + sizeof length),
                  buffer_.substr(HEADER_SIZE, length)};
  buffer_.erase(0, HEADER_SIZE + length);
  return message;
}

std::optional<AppNames> focus_in(const Message& message) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(message.payload).get(root) != simdjson::SUCCESS) return std::nullopt;
  switch (static_cast<MessageType>(message.type)) {
    case MessageType::kGetTree:
      return focus_in_tree(root);
    case MessageType::kWindowEvent:
      return focus_in_window_event(root);
    case MessageType::kWorkspaceEvent:
      return focus_in_workspace_event(root);
    case MessageType::kSubscribe:
      break;
  }
  return std::nullopt;
}

}  // namespace tessilo::sway
