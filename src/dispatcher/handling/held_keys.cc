/*
 * Keeps the held keys as a vector in press order and, after each press or release, copies their
 * codes to the HeldCodes given to share(), if one is set. Other threads read that copy through
 * codes(), while the vector itself stays with the thread that handles the keys.
 */
#include "handling/held_keys.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

namespace tessilo {
namespace {

// Whether a held key is `code`: the same low 16 bits.
auto same_key_as(sendKey::ScanCode code) {
  // 0x1E and 0x1001E match: the casts drop the bits above the low 16.
  return [code](const HeldKeys::Key& key) {
    return static_cast<std::uint16_t>(key.code) == static_cast<std::uint16_t>(code);
  };
}

}  // namespace

std::vector<sendKey::ScanCode> HeldCodes::codes() const {
  // Pairs with the release store in HeldCodes::publish(), so the n slots read below were written
  // before this count.
  const std::size_t n = count_.load(std::memory_order_acquire);
  std::vector<sendKey::ScanCode> codes;
  codes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) codes.push_back(slots_[i].load(std::memory_order_relaxed));
  return codes;
}

void HeldKeys::publish() {
  if (!shared_) return;
  std::array<sendKey::ScanCode, HeldCodes::kSlots> codes{};
  std::size_t n = 0;
  // A 65th held key stays in held_ but is not published.
  for (; n < held_.size() && n < codes.size(); ++n) codes[n] = held_[n].code;
  shared_->publish(std::span(codes.data(), n));
}

void HeldKeys::pressed(std::string_view panel_key, sendKey::ScanCode code) {
  // A key pressed again while down is still one key, now the latest.
  std::erase_if(held_, same_key_as(code));
  held_.push_back({std::string(panel_key), code});
  publish();
}

void HeldKeys::released(sendKey::ScanCode code) {
  std::erase_if(held_, same_key_as(code));
  publish();
}

std::optional<sendKey::ScanCode> HeldKeys::code_of(std::string_view panel_key) const {
  // Searched from the back, so that the latest code wins when one name is held as several.
  const auto held = std::find_if(held_.rbegin(), held_.rend(),
                                 [&](const Key& key) { return key.name == panel_key; });
  if (held == held_.rend()) return std::nullopt;
  return held->code;
}

bool HeldKeys::holds(sendKey::ScanCode code) const {
  return std::any_of(held_.begin(), held_.end(), same_key_as(code));
}

}  // namespace tessilo
