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

#include "handling/key_output.h"

namespace tessilo {

// The scan codes of the keys held, written by the thread that handles the
// messages and read on any other without a lock: what the end's last resort
// releases when that thread does not answer (stuck in a key step). Holds
// the first kSlots keys; a read while it is written may miss a key that
// is changing.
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

// A KeyOutput that passes every step on to `output` and keeps, in press
// order, each scan code that went down and has not come up since, with the
// key name it was pressed as. Codes count as one key when their low 16 bits,
// the part that a keyboard event carries, are equal. Releases follow what
// was pressed: a key name that is held is released as the code it went down
// as (the latest, if it went down more than once), whatever the bindings
// file says by then or whether it can still be read. A key-down that the
// system refuses is not held and is no error; a key-up that it refuses
// leaves the key held, so that a later release tries again.
// Not thread-safe: one thread at a time.
class HeldKeys : public KeyOutput {
 public:
  explicit HeldKeys(KeyOutput& output) : output_(output) {}

  sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) override;
  // The code that `panel_key` is held as, else the output's.
  sendKey::ScanCode code_to_release(std::string_view panel_key) override;
  void PressKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) override;

  // A refused key-up of a held key is logged at ERROR level as "Could not
  // release the key NAME." and the key stays held (of a key that is not
  // held, it is no error); other failures are thrown as the output throws
  // them.
  void ReleaseKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) override;

  // Releases every held key, the last pressed first, as it was pressed: the
  // same scan code, whatever the bindings file says now. Each release is
  // logged at INFO level as "release: NAME"; a failure is logged at ERROR
  // level and the next key is released all the same; a key whose key-up the
  // system refused stays held. Nothing is thrown.
  void release_all();

  std::size_t size() const { return held_.size(); }

  // From now on every change of the held keys is published to `codes`,
  // which must outlive this object.
  void share(HeldCodes* codes) {
    shared_ = codes;
    publish();
  }

 private:
  struct Held {
    std::string name;
    sendKey::ScanCode code;
  };

  void forget(sendKey::ScanCode code);
  void publish();

  KeyOutput& output_;
  std::vector<Held> held_;
  HeldCodes* shared_ = nullptr;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_HELD_KEYS_H_
