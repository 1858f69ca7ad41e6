// A SendInputFunction for tests: records every call and every record handed
// to it, and inserts nothing into the system; it can refuse a key's events.
#ifndef TESSILO_TESTS_RECORDING_SEND_INPUT_H_
#define TESSILO_TESTS_RECORDING_SEND_INPUT_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sendKey/send_input.h"
#include "sendKey/send_key.h"

namespace sendKey {

// The bytes of one record exactly as they were handed over.
using InputBytes = std::array<unsigned char, sizeof(Input)>;

inline InputBytes BytesOf(const Input& input) {
  InputBytes bytes;
  std::memcpy(bytes.data(), &input, sizeof(Input));
  return bytes;
}

struct RecordedCall {
  std::uint32_t cInputs = 0;
  std::int32_t cbSize = 0;
  // The records that pInputs pointed to, copied byte for byte. When cbSize is
  // not sizeof(Input) nothing is read and this stays empty.
  std::vector<Input> inputs;
  std::chrono::steady_clock::time_point time;
};

// The scan code of a key event record as PressKey built it (E0 codes whole).
inline ScanCode CodeOf(const Input& input) {
  const bool extended = (input.ii.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0;
  return (extended ? 0xE000 : 0) | input.ii.ki.wScan;
}

// A key event record as text: "down 1E", "up E048".
inline std::string EventText(const Input& input) {
  char text[16];
  const bool up = (input.ii.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  std::snprintf(text, sizeof text, "%s %02llX", up ? "up" : "down",
                static_cast<unsigned long long>(CodeOf(input)));
  return text;
}

// How the records of a refused code fail: not inserted, as the system
// refuses an event, or thrown as a std::runtime_error "refused".
enum class Refusal { kNotInserted, kThrown };

// Safe to call from one thread (a MIDI input thread) while another reads or
// waits: every accessor returns a copy taken under a lock.
class RecordingSendInput : public SendInputFunction {
 public:
  // Records the call; returns cInputs when cbSize is sizeof(Input), else 0, as
  // a SendInput that inserted everything would. A call with a record of the
  // refused code is not recorded.
  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override {
    if (refused(cInputs, pInputs, cbSize)) return 0;
    RecordedCall call;
    call.time = std::chrono::steady_clock::now();
    call.cInputs = cInputs;
    call.cbSize = cbSize;
    const bool size_ok = cbSize == static_cast<std::int32_t>(sizeof(Input));
    if (size_ok && pInputs != nullptr) {
      call.inputs.resize(cInputs);
      std::memcpy(call.inputs.data(), pInputs, cInputs * sizeof(Input));
    }
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
    return size_ok ? cInputs : 0;
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Every record of every call, in order.
  std::vector<Input> inputs() const {
    std::lock_guard lock(mutex_);
    std::vector<Input> all;
    for (const auto& call : calls_) all.insert(all.end(), call.inputs.begin(), call.inputs.end());
    return all;
  }

  // Every record of every call as EventText().
  std::vector<std::string> events() const {
    std::vector<std::string> texts;
    for (const Input& input : inputs()) texts.push_back(EventText(input));
    return texts;
  }

  // Refuses the records of `code` (CodeOf) from now on, as `how` says; with
  // nothing, refuses none any more.
  void refuse(std::optional<ScanCode> code, Refusal how = Refusal::kNotInserted) {
    std::lock_guard lock(mutex_);
    refused_ = code;
    refusal_ = how;
  }

  std::size_t call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  // Waits until at least `count` calls have been recorded; false on timeout.
  bool WaitForCalls(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  bool refused(std::uint32_t cInputs, const Input* pInputs, std::int32_t cbSize) const {
    std::lock_guard lock(mutex_);
    if (!refused_ || cbSize != static_cast<std::int32_t>(sizeof(Input)) || !pInputs) return false;
    for (std::uint32_t i = 0; i < cInputs; ++i) {
      if (CodeOf(pInputs[i]) != *refused_) continue;
      if (refusal_ == Refusal::kThrown) throw std::runtime_error("refused");
      return true;
    }
    return false;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
  std::optional<ScanCode> refused_;
  Refusal refusal_ = Refusal::kNotInserted;
};

}  // namespace sendKey

#endif  // TESSILO_TESTS_RECORDING_SEND_INPUT_H_
