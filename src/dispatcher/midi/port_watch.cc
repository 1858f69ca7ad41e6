#include "port_watch.h"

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

PortWatch::PortWatch(std::string opened_name, PortNaming naming)
    : opened_name_(std::move(opened_name)), naming_(naming) {}

PortWatch::Change PortWatch::update(const std::vector<std::string>& names) {
  const std::string_view wanted = stable_port_name(opened_name_, naming_);
  if (!gone_) {
    // While it is there, its name is the one it was opened under.
    if (std::find(names.begin(), names.end(), opened_name_) != names.end()) return Unchanged{};
    gone_ = true;
    return Gone{};
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (stable_port_name(names[i], naming_) == wanted) return Back{i};
  }
  return Unchanged{};
}

void PortWatch::reopened(std::string name) {
  opened_name_ = std::move(name);
  gone_ = false;
}

}  // namespace tessilo
