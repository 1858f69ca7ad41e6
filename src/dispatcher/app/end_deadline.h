// The last resort of an end that does not finish: a key step or a log line
// that waits on something that never answers (a stalled standard-error pipe,
// a hung X server, a dead mount holding keybindings.json) must not keep the
// program alive through any number of Control-C.
#ifndef TESSILO_DISPATCHER_APP_END_DEADLINE_H_
#define TESSILO_DISPATCHER_APP_END_DEADLINE_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessilo {

class EndDeadline {
 public:
  // What is done once the time is up: the program writes why on standard
  // error, without waiting for it, and ends at once with status 0
  // (give_up_now); tests pass a recorder.
  using GiveUp = std::function<void()>;

  explicit EndDeadline(std::chrono::milliseconds after = std::chrono::seconds(3),
                       GiveUp give_up = give_up_now)
      : after_(after), give_up_(std::move(give_up)) {}
  ~EndDeadline() { finish(); }
  EndDeadline(const EndDeadline&) = delete;
  EndDeadline& operator=(const EndDeadline&) = delete;

  // Watches the end from now on, once, on a thread of its own, which asks
  // `second_interrupt` every 50 ms: from the first true, unless finish()
  // comes first, give_up runs `after` later. The thread neither logs nor
  // takes a lock that a stalled thread may hold, so that it sees a second
  // interrupt while the ending thread waits for such a lock.
  void start(std::function<bool()> second_interrupt);

  // The end is done: the clock stops. Waits for a give_up that runs.
  void finish();

  // Writes one line on standard error if that does not block, and ends the
  // process with status 0 without unwinding: the threads that hold it up are
  // stuck.
  [[noreturn]] static void give_up_now();

 private:
  std::chrono::milliseconds after_;
  GiveUp give_up_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread clock_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_APP_END_DEADLINE_H_
