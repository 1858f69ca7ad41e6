/*
 * Follows one opened port through successive port lists and reports when it goes and which entry
 * to open in its place. Each update while the port is held records the other listed ports of its
 * stable name; after a loss, those still listed are passed over in the search for a replacement.
 * The loss stays in force until reopened() is called, so the caller opens the entry that Back
 * gives and then reports it there.
 */
#include "midi/port_watch.h"

#include <algorithm>
#include <utility>

namespace tessilo {
namespace {

enum class Suffix { kIndex, kClientAndPort };  // " 1", " 24:0"

// Where the run of digits that ends at `end` begins.
std::size_t digits_start(std::string_view text, std::size_t end) {
  while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') --end;
  return end;
}

// Works from the end backwards and returns `name` whole as soon as a part is missing. In "a 14:0"
// the last digits start at 5 and those before the colon at 2; the space at 1 goes too, leaving
// "a". The result views the caller's characters and must not outlive them.
std::string_view without_suffix(std::string_view name, Suffix suffix) {
  std::size_t start = digits_start(name, name.size());
  if (start == name.size()) return name;
  if (suffix == Suffix::kClientAndPort) {
    if (start == 0 || name[start - 1] != ':') return name;
    const std::size_t client = digits_start(name, start - 1);
    if (client == start - 1) return name;
    start = client;
  }
  if (start == 0 || name[start - 1] != ' ') return name;
  return name.substr(0, start - 1);
}

}  // namespace

std::string_view stable_port_name(std::string_view name, PortNaming naming) {
  switch (naming) {
    case PortNaming::kClientAndPort:
      return without_suffix(name, Suffix::kClientAndPort);
    case PortNaming::kDeviceIndex:
      return without_suffix(name, Suffix::kIndex);
    case PortNaming::kAsListed:
      break;
  }
  return name;
}

PortWatch::PortWatch(ListedPort opened, PortNaming naming)
    : opened_(std::move(opened)), naming_(naming) {}

namespace {

// The same port: the same device where the back end tells devices apart,
// else the same name.
bool same_port(const ListedPort& a, const ListedPort& b) {
  // When only one of the two has a device, they differ, even under equal names.
  return a.device.empty() && b.device.empty() ? a.name == b.name : a.device == b.device;
}

std::vector<ListedPort>::const_iterator find_port(const std::vector<ListedPort>& ports,
                                                  const ListedPort& wanted) {
  return std::find_if(ports.begin(), ports.end(),
                      [&](const ListedPort& port) { return same_port(port, wanted); });
}

}  // namespace

PortWatch::Change PortWatch::update(const std::vector<ListedPort>& ports, Connection connection) {
  if (!gone_) {
    const bool listed = find_port(ports, opened_) != ports.end();
    note_twins(ports);
    if (listed && connection == Connection::kKept) return Unchanged{};
    gone_ = true;
    return Gone{};
  }
  // Done before the search, so that a twin missing from one list counts as new when listed again.
  drop_twins_not_in(ports);
  const auto itself = find_port(ports, opened_);
  if (itself != ports.end()) return Back{static_cast<std::size_t>(itself - ports.begin())};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (is_candidate(ports[i])) return Back{i};
  }
  return Unchanged{};
}

void PortWatch::note_twins(const std::vector<ListedPort>& ports) {
  const std::string_view wanted = stable_port_name(opened_.name, naming_);
  twins_.clear();
  for (const auto& port : ports) {
    if (!same_port(port, opened_) && stable_port_name(port.name, naming_) == wanted) {
      twins_.push_back(port);
    }
  }
}

void PortWatch::drop_twins_not_in(const std::vector<ListedPort>& ports) {
  std::erase_if(twins_,
                [&](const ListedPort& twin) { return find_port(ports, twin) == ports.end(); });
}

bool PortWatch::is_candidate(const ListedPort& port) const {
  return stable_port_name(port.name, naming_) == stable_port_name(opened_.name, naming_) &&
         find_port(twins_, port) == twins_.end();
}

void PortWatch::reopened(ListedPort port) {
  opened_ = std::move(port);
  gone_ = false;
  // These were noted beside the former port; the next update() notes them afresh for the new one.
  twins_.clear();
}

}  // namespace tessilo
