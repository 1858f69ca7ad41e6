/*
 * A clock thread polls for a second interrupt, then grants a last delay before giving up; `done_`,
 * guarded by the mutex, cuts either wait short.
 */
#include "app/end_deadline.h"

#include <cstdlib>

#include "console/console.h"

namespace tessilo {

void EndDeadline::start(std::function<bool()> second_interrupt) {
  if (clock_.joinable()) return;
  clock_ = std::thread([this, second_interrupt = std::move(second_interrupt)] {
    constexpr auto kPoll = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (finished_.wait_for(lock, kPoll, [this] { return done_; })) return;
      // Unlocked while asking, so that finish() can set `done_` meanwhile; the next wait tests it
      // before sleeping.
      lock.unlock();
      const bool second = second_interrupt();
      lock.lock();
      if (second) break;
    }
    if (finished_.wait_for(lock, after_, [this] { return done_; })) return;
    lock.unlock();
    give_up_();
  });
}

void EndDeadline::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  // Not joinable if start() never ran or an earlier finish() joined it, so the destructor can call
  // this again.
  if (clock_.joinable()) clock_.join();
}

void EndDeadline::give_up_now() {
  console::write_now(
      "tessilo: ERROR - Ending without waiting: the end has not finished in time after the "
      "interrupts; the keys held are released");
  std::_Exit(0);
}

}  // namespace tessilo
