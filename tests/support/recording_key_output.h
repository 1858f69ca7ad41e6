// A key output for tests of the handler: the real key names, no injection.
#ifndef TESSILO_TESTS_RECORDING_KEY_OUTPUT_H_
#define TESSILO_TESTS_RECORDING_KEY_OUTPUT_H_

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handling/key_output.h"
#include "sendKey/keybindings.h"

namespace tessilo::testing {

// A KeyOutput that looks key names up in keybindings.json as the key sender
// does, and records the key events instead of injecting them: "down 1E",
// "up E048". Events of a refused code are not recorded: they throw
// KeyRefused, as a key output does whose events the system refuses. Safe to
// use from one thread while another reads.
class RecordingKeyOutput : public KeyOutput {
 public:
  struct Event {
    std::string text;
    std::chrono::steady_clock::time_point time;
  };

  sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) override {
    return sendKey::SetKeyboardConsts(panel_key);
  }
  void PressKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    record("down", hexKeyCode);
  }
  void ReleaseKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    record("up", hexKeyCode);
  }

  // The system refuses the events of `code` from now on; with nothing, it
  // refuses none any more.
  void refuse(std::optional<sendKey::ScanCode> code) {
    std::lock_guard lock(mutex_);
    refused_ = code;
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.text);
    return out;
  }
  std::vector<Event> timed_events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string_view kind, sendKey::ScanCode code) {
    std::lock_guard lock(mutex_);
    if (refused_ == code) throw KeyRefused();
    events_.push_back({fmt::format("{} {:02X}", kind, code), std::chrono::steady_clock::now()});
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<sendKey::ScanCode> refused_;
};

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_RECORDING_KEY_OUTPUT_H_
