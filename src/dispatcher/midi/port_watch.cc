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

PortWatch::Change PortWatch::update(const std::vector<std::string>& names, Connection connection) {
  if (!gone_) {
    // While it is there, its name is the one it was opened under.
    const bool listed = std::find(names.begin(), names.end(), opened_name_) != names.end();
    note_twins(names);
    if (listed && connection == Connection::kKept) return Unchanged{};
    gone_ = true;
    return Gone{};
  }
  drop_twins_not_in(names);
  const auto exact = std::find(names.begin(), names.end(), opened_name_);
  if (exact != names.end()) return Back{static_cast<std::size_t>(exact - names.begin())};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_candidate(names[i])) return Back{i};
  }
  return Unchanged{};
}

void PortWatch::note_twins(const std::vector<std::string>& names) {
  const std::string_view wanted = stable_port_name(opened_name_, naming_);
  twins_.clear();
  for (const auto& name : names) {
    if (name != opened_name_ && stable_port_name(name, naming_) == wanted) twins_.push_back(name);
  }
}

void PortWatch::drop_twins_not_in(const std::vector<std::string>& names) {
  std::erase_if(twins_, [&](const std::string& twin) {
    return std::find(names.begin(), names.end(), twin) == names.end();
  });
}

bool PortWatch::is_candidate(const std::string& name) const {
  return stable_port_name(name, naming_) == stable_port_name(opened_name_, naming_) &&
         std::find(twins_.begin(), twins_.end(), name) == twins_.end();
}

void PortWatch::reopened(std::string name) {
  opened_name_ = std::move(name);
  gone_ = false;
  twins_.clear();
}

}  // namespace tessilo
