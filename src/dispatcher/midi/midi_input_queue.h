// The input queue: the MIDI messages on their way from the back end's callback
// (perhaps JACK's realtime thread) to the handling thread that it owns, one at
// a time in arrival order, so that a key step never stalls the audio graph.
#ifndef TESSILO_DISPATCHER_MIDI_MIDI_INPUT_QUEUE_H_
#define TESSILO_DISPATCHER_MIDI_MIDI_INPUT_QUEUE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "midi/os_semaphore.h"

namespace tessilo {

// Where the handling thread hands each message: a consumer's call operation
// `(message, deltatime)`, bound without a std::function or a base class.
class MessageSink {
 public:
  template <typename Consumer>
  static MessageSink to(Consumer& consumer) {
    // Cast back below to Consumer, const as it came.
    void* bound = const_cast<void*>(static_cast<const void*>(&consumer));
    return MessageSink(
        bound, [](void* consumer_of, std::span<const std::uint8_t> message, double deltatime) {
          (*static_cast<Consumer*>(consumer_of))(message, deltatime);
        });
  }
  void operator()(std::span<const std::uint8_t> message, double deltatime) const {
    call_(consumer_, message, deltatime);
  }

 private:
  using Call = void (*)(void*, std::span<const std::uint8_t>, double);
  MessageSink(void* consumer, Call call) : consumer_(consumer), call_(call) {}
  void* consumer_;
  Call call_;
};

class MidiInputQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads the clock that stamps each message as it is pushed: on the
  // realtime thread, so it may neither block nor allocate.
  using Now = Clock::time_point (*)() noexcept;

  // Room for about twenty seconds of a MIDI cable at full speed.
  static constexpr std::size_t kDefaultCapacity = 65536;

  // What becomes of the messages still queued when the thread stops.
  enum class Remaining { kHandle, kDrop };

  // An empty queue that takes messages at once and keeps them until start().
  // A backlog older than a second (by `now`) is warned of once until the
  // queue has been empty.
  explicit MidiInputQueue(std::size_t capacity = kDefaultCapacity, Now now = &steady_now);
  // Stops the thread, handling what is queued, if stop() has not been called.
  ~MidiInputQueue();

  MidiInputQueue(const MidiInputQueue&) = delete;
  MidiInputQueue& operator=(const MidiInputQueue&) = delete;

  // What runs first on the handling thread (its name, its priority), before
  // start() returns. Call it before start().
  void set_thread_start(std::function<void()> thread_start) {
    thread_start_ = std::move(thread_start);
  }

  // Starts the handling thread, which hands `sink` each message, the ones
  // queued before the start first; `sink`'s consumer must outlive the
  // thread. Call it once. The thread sleeps while the queue is empty.
  void start(MessageSink sink);

  // Queues one message without lock or allocation; one pushing thread at a
  // time. A full queue drops and counts it (logged at ERROR level); from the
  // first stop() on it is refused (refused()).
  void push(std::span<const std::uint8_t> message, double deltatime) noexcept;

  // Runs `task` on the handling thread after the messages and tasks handed
  // over before the call, before those after it. Takes a lock.
  void run_on_thread(std::function<void()> task);

  // Refuses every later push, then ends the thread once what is queued is
  // handled (kHandle) or dropped (kDrop, counted in one ERROR line); returns
  // once a push in progress is done. A later kDrop drops what is left.
  void stop(Remaining remaining);

  // The messages waiting for the handler, the one in hand not counted; any
  // thread. Exact only once nothing is pushed, as after stop().
  std::size_t queued() const;

  // The messages that push() refused after stop(); any thread.
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

  // How many messages passed each step on their way to the handler, for the
  // tests that follow a lost message; any thread, exact once stopped.
  struct Counts {
    std::uint64_t callbacks;  // calls of rtmidi_callback
    std::uint64_t pushed;     // messages queued by push()
    std::uint64_t popped;     // messages taken for the handler
    std::uint64_t handled;    // handler calls that returned
  };
  Counts counts() const;

  // Waits up to `timeout` for the thread to end after stop(); true when it
  // has ended (or never started).
  bool wait_stopped(std::chrono::milliseconds timeout);

  // An RtMidi input callback; `user_data` is the MidiInputQueue.
  static void rtmidi_callback(double deltatime, std::vector<unsigned char>* message,
                              void* user_data);

 private:
  // The handler reads at most three bytes of a message, so a slot keeps three.
  struct Slot {
    double deltatime;
    Clock::time_point arrival;
    std::uint8_t size;
    std::array<std::uint8_t, 3> bytes;
  };

  // A task waits for the message at `position` (the write index when it was
  // handed over): it runs once every message before that one is done.
  struct Task {
    std::size_t position;
    std::function<void()> run;
  };
  static constexpr std::size_t kNoTask = std::numeric_limits<std::size_t>::max();

  void enqueue(std::span<const std::uint8_t> message, double deltatime) noexcept;
  // Makes push() refuse what comes, and waits out a push that began before.
  void refuse_pushes();
  static Clock::time_point steady_now() noexcept { return Clock::now(); }

  void run();
  // Handles (or drops) the queued messages and runs the tasks among them
  // until it finds none of either.
  void work_through();
  void handle_one(std::size_t read, std::size_t write);
  // Warns once the oldest of the `waiting` messages came more than a second
  // before now.
  void warn_of_backlog(const Slot& oldest, std::size_t waiting);
  void drop_until(std::size_t end);
  void run_tasks_due(std::size_t read);
  void report_dropped();
  bool queue_empty() const;
  // Sleeps until push(), run_on_thread() or stop() wakes the thread; returns
  // at once when something came while it was getting ready to sleep.
  void sleep_until_woken();
  // Wakes the handling thread if it sleeps.
  void wake() noexcept;
  void mark_stopped();

  // Sleeps a moment once the thread has run 50 ms without sleeping: a
  // realtime thread that never sleeps may be ended (RLIMIT_RTTIME).
  void sleep_if_awake_long();

  std::optional<MessageSink> sink_;
  std::function<void()> thread_start_;
  Clock::time_point awake_since_{};  // the handling thread's last sleep
  const Now now_;
  std::vector<Slot> slots_;
  const std::size_t mask_;
  alignas(64) std::atomic<std::size_t> write_index_{0};
  alignas(64) std::atomic<std::size_t> read_index_{0};
  // Set by the handling thread before it sleeps; whoever clears it again
  // releases the semaphore once.
  alignas(64) std::atomic<bool> sleeping_{false};
  OsSemaphore wakeup_;
  // RtMidi hands the callback's user data (this object) to its input thread
  // without synchronisation; push() acquires this flag, which construction
  // releases last, so that the input thread sees a fully built queue.
  std::atomic<bool> constructed_{false};
  // Cleared by stop(); push() sets pushing_ while it looks at taking_ and
  // queues, so that stop() can wait for a push that saw it still taking.
  alignas(64) std::atomic<bool> taking_{true};
  std::atomic<bool> pushing_{false};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> popped_{0};
  std::atomic<std::uint64_t> handled_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dropping_{false};
  std::atomic<std::uint64_t> dropped_{0};
  double dropped_deltatime_ = 0;  // touched by the pushing thread only
  std::uint64_t dropped_reported_ = 0;
  std::uint64_t dropped_at_stop_ = 0;  // handling thread only
  bool backlog_warned_ = false;        // handling thread only; until the queue is empty

  std::mutex tasks_mutex_;
  std::deque<Task> tasks_;  // in the order of their positions
  // The first waiting task's position, kNoTask when none waits; written under
  // tasks_mutex_, read without it by the handling thread.
  std::atomic<std::size_t> next_task_{kNoTask};

  std::mutex stopped_mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MIDI_INPUT_QUEUE_H_
