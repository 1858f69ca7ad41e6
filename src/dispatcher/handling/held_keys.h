// The keys that commands have pressed and nothing has released yet, so that
// none stays down in the system when the run ends or the controller goes.
#ifndef TESSILO_DISPATCHER_HANDLING_HELD_KEYS_H_
#define TESSILO_DISPATCHER_HANDLING_HELD_KEYS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sendKey/keybindings.h"

namespace tessilo {

// The held scan codes, published by the handling thread and read on any other without a lock:
// what the end's last resort releases when that thread is stuck in a key step. Holds the first
// kSlots; a read while they change may miss the key that is changing.
class HeldCodes {
 public:
  static constexpr std::size_t kSlots = 64;

  // The handling thread: `codes` are the keys held now, in press order.
  template <typename Codes>
  void publish(const Codes& codes) {
    std::size_t n = 0;
    for (auto it = codes.begin(); it != codes.end() && n < kSlots; ++it, ++n) {
      slots_[n].store(*it, std::memory_order_relaxed);
    }
    count_.store(n, std::memory_order_release);
  }
  // Any thread: the codes held, in press order.
  std::vector<sendKey::ScanCode> codes() const;

 private:
  std::array<std::atomic<sendKey::ScanCode>, kSlots> slots_{};
  std::atomic<std::size_t> count_{0};
};

// What the handler's key steps pressed and nothing has released since, in
// press order: each scan code with the key name it went down as. Codes whose
// low 16 bits (what a keyboard event carries) are equal are one key. Not
// thread-safe: one thread at a time.
class HeldKeys {
 public:
  struct Key {
    std::string name;
    sendKey::ScanCode code;
  };

  // `code` went down as `panel_key`: held once, as the latest.
  void pressed(std::string_view panel_key, sendKey::ScanCode code);
  // `code` came up: no longer held.
  void released(sendKey::ScanCode code);
  // The code that `panel_key` is held as (the latest), or nothing.
  std::optional<sendKey::ScanCode> code_of(std::string_view panel_key) const;
  bool holds(sendKey::ScanCode code) const;
  const std::vector<Key>& keys() const { return held_; }
  std::size_t size() const { return held_.size(); }

  // Publishes every change of the held keys to `codes`, which must outlive this.
  void share(HeldCodes* codes) {
    shared_ = codes;
    publish();
  }

 private:
  void publish();

  std::vector<Key> held_;
  HeldCodes* shared_ = nullptr;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_HELD_KEYS_H_
