// The focus as the focus source reports it on its own thread, handed to the
// thread that handles the messages as the application sets that apply.
#ifndef TESSILO_DISPATCHER_HANDLING_FOCUS_MIRROR_H_
#define TESSILO_DISPATCHER_HANDLING_FOCUS_MIRROR_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "focus/focus_source.h"
#include "mapping/command_table.h"

namespace tessilo {

// Which application sets of an index apply under one focus: one byte per
// set, 1 where its entries apply.
using FocusState = std::vector<std::uint8_t>;

// The state of `sets` under the focus of `focus_names` (in lower case).
FocusState focus_state(const std::vector<AppSet>& sets,
                       const std::vector<std::string>& focus_names);

class FocusMirror {
 public:
  // The handling thread: judges the focus by `sets` (those of the index in
  // place) from now on; returns the state under the focus last reported (no
  // application has it before the first report).
  FocusState judge_by(const std::vector<AppSet>& sets);

  // Any thread: takes a report of the focus. Returns true when the state
  // changed.
  bool report(const AppFocus& focus);

  // The handling thread: the state reported since its last call, if it
  // changed since then. One atomic load when it did not.
  std::optional<FocusState> take() {
    const std::uint64_t changes = changes_.load(std::memory_order_acquire);
    if (changes == changes_taken_) return std::nullopt;
    changes_taken_ = changes;
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  std::mutex mutex_;
  std::vector<AppSet> sets_;        // under mutex_
  std::vector<std::string> names_;  // under mutex_: the focus, lowered
  FocusState state_;                // under mutex_
  std::atomic<std::uint64_t> changes_{0};
  std::uint64_t changes_taken_ = 0;  // the handling thread's
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_FOCUS_MIRROR_H_
