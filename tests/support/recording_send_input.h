// A SendInputFunction for tests: records every call and every record handed
// to it, and inserts nothing into the system.
#ifndef TESSILO_TESTS_RECORDING_SEND_INPUT_H_
#define TESSILO_TESTS_RECORDING_SEND_INPUT_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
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

// Safe to call from one thread (a MIDI input thread) while another reads or
// waits: every accessor returns a copy taken under a lock.
class RecordingSendInput : public SendInputFunction {
 public:
  // Records the call; returns cInputs when cbSize is sizeof(Input), else 0, as
  // a SendInput that inserted everything would.
  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override {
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
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
};

}  // namespace sendKey

#endif  // TESSILO_TESTS_RECORDING_SEND_INPUT_H_
