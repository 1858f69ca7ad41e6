#include "handling/held_keys.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "console/log.h"
#include "text/text.h"

namespace tessilo {
namespace {

bool same_key(sendKey::ScanCode a, sendKey::ScanCode b) {
  return static_cast<std::uint16_t>(a) == static_cast<std::uint16_t>(b);
}

}  // namespace

std::vector<sendKey::ScanCode> HeldCodes::codes() const {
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
  for (; n < held_.size() && n < codes.size(); ++n) codes[n] = held_[n].code;
  shared_->publish(std::span(codes.data(), n));
}

sendKey::ScanCode HeldKeys::SetKeyboardConsts(std::string_view panel_key) {
  return output_.SetKeyboardConsts(panel_key);
}

void HeldKeys::PressKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) {
  try {
    output_.PressKey(panel_key, hexKeyCode);
  } catch (const KeyRefused&) {
    return;  // nothing went down; the action goes on, as for any key-down
  }
  // A key pressed again while down is still one key, now the latest.
  forget(hexKeyCode);
  held_.push_back({std::string(panel_key), hexKeyCode});
  publish();
}

sendKey::ScanCode HeldKeys::code_to_release(std::string_view panel_key) {
  const auto held = std::find_if(held_.rbegin(), held_.rend(),
                                 [&](const Held& key) { return key.name == panel_key; });
  return held != held_.rend() ? held->code : output_.code_to_release(panel_key);
}

void HeldKeys::ReleaseKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) {
  try {
    output_.ReleaseKey(panel_key, hexKeyCode);
  } catch (const KeyRefused&) {
    // A key that never went down (its key-down refused as well, into a
    // window that the system keeps from the program) is no loss.
    const bool held = std::any_of(held_.begin(), held_.end(),
                                  [&](const Held& key) { return same_key(key.code, hexKeyCode); });
    if (held) logger().error("Could not release the key {}.", panel_key);
    return;
  }
  forget(hexKeyCode);
  publish();
}

void HeldKeys::release_all() {
  std::vector<Held> refused;
  while (!held_.empty()) {
    const Held key = std::move(held_.back());
    held_.pop_back();
    logger().info("release: {}", escaped_text(key.name, LineFeed::kKept));
    try {
      output_.ReleaseKey(key.name, key.code);
    } catch (const KeyRefused& failure) {
      logger().error("Could not release the held key {}.\n{}", key.name, failure.what());
      refused.insert(refused.begin(), key);
    } catch (const std::exception& failure) {
      logger().error("Could not release the held key {}.\n{}", key.name, failure.what());
    } catch (...) {
      logger().error("Could not release the held key {}.\n{}", key.name, "an unknown failure");
    }
  }
  held_ = std::move(refused);
  publish();
}

void HeldKeys::forget(sendKey::ScanCode code) {
  std::erase_if(held_, [&](const Held& held) { return same_key(held.code, code); });
}

}  // namespace tessilo
