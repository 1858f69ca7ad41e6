#include "midi/midi_input_queue.h"

#include <algorithm>
#include <bit>
#include <thread>

#include "console/log.h"
#include "text/text.h"

namespace tessilo {
namespace {

// Beyond this, what is played comes out so late that the user should know.
constexpr std::chrono::seconds BACKLOG_AGE{1};
// Well within the 200 ms of RLIMIT_RTTIME that RealtimeKit sets.
constexpr std::chrono::milliseconds RUN_WITHOUT_SLEEP{50};
constexpr std::chrono::microseconds BREATH{100};

}  // namespace

MidiInputQueue::MidiInputQueue(std::size_t capacity, Now now)
    : now_(now),
      slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))),
      mask_(slots_.size() - 1) {
  constructed_.store(true, std::memory_order_release);
}

MidiInputQueue::~MidiInputQueue() {
  stop(Remaining::kHandle);
  wait_stopped(std::chrono::milliseconds::max());
}

void MidiInputQueue::start(MessageSink sink) {
  sink_ = sink;
  // Not a std::latch: its wait is libstdc++'s atomic wait, which can miss the
  // count-down on Windows (see os_semaphore.h) and leave start() waiting.
  OsSemaphore started;
  thread_ = std::thread([this, &started] {
    if (thread_start_) thread_start_();
    started.release();
    awake_since_ = now_();
    run();
  });
  started.acquire();
}

// No system call either, unless the handling thread is asleep; a full queue's
// count is logged from the handling thread.
void MidiInputQueue::push(std::span<const std::uint8_t> message, double deltatime) noexcept {
  if (!constructed_.load(std::memory_order_acquire)) return;  // cannot happen; orders the reads
  // With refuse_pushes() a Dekker pair: both sides store, then load the
  // other's flag, sequentially consistent, so that a push either sees the
  // queue refusing or is waited for.
  pushing_.store(true, std::memory_order_seq_cst);
  if (taking_.load(std::memory_order_seq_cst)) {
    enqueue(message, deltatime);
  } else {
    refused_.fetch_add(1, std::memory_order_relaxed);
  }
  pushing_.store(false, std::memory_order_release);
}

void MidiInputQueue::enqueue(std::span<const std::uint8_t> message, double deltatime) noexcept {
  std::size_t write = write_index_.load(std::memory_order_relaxed);
  if (write - read_index_.load(std::memory_order_acquire) == slots_.size()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    dropped_deltatime_ += deltatime;  // the time stamp still counts the lost message's time
  } else {
    Slot& slot = slots_[write & mask_];
    slot.deltatime = deltatime + dropped_deltatime_;
    slot.arrival = now_();
    dropped_deltatime_ = 0;
    slot.size = static_cast<std::uint8_t>(std::min<std::size_t>(message.size(), 3));
    std::copy_n(message.begin(), slot.size, slot.bytes.begin());
    write_index_.store(write + 1, std::memory_order_seq_cst);
    pushed_.fetch_add(1, std::memory_order_relaxed);
  }
  wake();
}

void MidiInputQueue::run_on_thread(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    // A message published before this load comes before the task; one pushed
    // after the call returns gets a later index, and comes after it.
    const std::size_t position = write_index_.load(std::memory_order_seq_cst);
    tasks_.push_back({position, std::move(task)});
    next_task_.store(tasks_.front().position, std::memory_order_seq_cst);
  }
  wake();
}

// The port may still deliver until it is closed: those pushes are refused. The
// message in hand when kDrop comes is finished. A queue that was never started
// drops its messages.
void MidiInputQueue::stop(Remaining remaining) {
  refuse_pushes();
  if (remaining == Remaining::kDrop) dropping_.store(true, std::memory_order_release);
  stopping_.store(true, std::memory_order_seq_cst);
  wake();
}

void MidiInputQueue::refuse_pushes() {
  taking_.store(false, std::memory_order_seq_cst);
  while (pushing_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

bool MidiInputQueue::wait_stopped(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(stopped_mutex_);
    const auto done = [this] { return stopped_; };
    if (timeout == std::chrono::milliseconds::max()) {
      stopped_changed_.wait(lock, done);
    } else if (!stopped_changed_.wait_for(lock, timeout, done)) {
      return false;
    }
  }
  thread_.join();
  return true;
}

void MidiInputQueue::rtmidi_callback(double deltatime, std::vector<unsigned char>* message,
                                     void* user_data) {
  auto* queue = static_cast<MidiInputQueue*>(user_data);
  queue->callbacks_.fetch_add(1, std::memory_order_relaxed);
  queue->push(*message, deltatime);
}

MidiInputQueue::Counts MidiInputQueue::counts() const {
  return {callbacks_.load(std::memory_order_relaxed), pushed_.load(std::memory_order_relaxed),
          popped_.load(std::memory_order_relaxed), handled_.load(std::memory_order_relaxed)};
}

// The handling thread announces its sleep and then looks for work once more;
// a pusher publishes its message (a caller its task or its stop) and then
// looks at the announcement. All four steps are sequentially consistent, so
// at least one side sees the other's: the work is done before the sleep, or
// the sleeper is woken.
void MidiInputQueue::wake() noexcept {
  if (sleeping_.load(std::memory_order_seq_cst) &&
      sleeping_.exchange(false, std::memory_order_acq_rel)) {
    wakeup_.release();
  }
}

void MidiInputQueue::sleep_until_woken() {
  sleeping_.store(true, std::memory_order_seq_cst);
  if (!queue_empty() || next_task_.load(std::memory_order_seq_cst) != kNoTask ||
      stopping_.load(std::memory_order_seq_cst)) {
    // Awake after all; a waker that cleared the flag first releases once,
    // which is taken here so that the next sleep is not cut short.
    if (sleeping_.exchange(false, std::memory_order_acq_rel)) return;
  }
  wakeup_.acquire();
  awake_since_ = now_();
}

void MidiInputQueue::sleep_if_awake_long() {
  if (now_() - awake_since_ < RUN_WITHOUT_SLEEP) return;
  std::this_thread::sleep_for(BREATH);
  awake_since_ = now_();
}

std::size_t MidiInputQueue::queued() const {
  const std::size_t read = read_index_.load(std::memory_order_acquire);
  return write_index_.load(std::memory_order_acquire) - read;
}

bool MidiInputQueue::queue_empty() const {
  return read_index_.load(std::memory_order_relaxed) ==
         write_index_.load(std::memory_order_seq_cst);
}

void MidiInputQueue::run() {
  for (;;) {
    const bool stopping = stopping_.load(std::memory_order_acquire);
    work_through();
    report_dropped();
    // Everything pushed before stop() was seen is handled (or dropped) by now.
    if (stopping && next_task_.load(std::memory_order_acquire) == kNoTask) {
      if (dropping_.load(std::memory_order_acquire) && dropped_at_stop_ > 0) {
        logger().error("Ending at once: {} dropped",
                       counted(dropped_at_stop_, "queued MIDI message", "queued MIDI messages"));
      }
      mark_stopped();
      return;
    }
    sleep_until_woken();
  }
}

void MidiInputQueue::work_through() {
  for (;;) {
    const std::size_t read = read_index_.load(std::memory_order_relaxed);
    run_tasks_due(read);
    const std::size_t write = write_index_.load(std::memory_order_acquire);
    if (read == write) {
      backlog_warned_ = false;
      return;
    }
    if (dropping_.load(std::memory_order_acquire)) {
      // Up to the next task at most, so that tasks keep their place.
      drop_until(std::min(write, next_task_.load(std::memory_order_acquire)));
    } else {
      handle_one(read, write);
    }
  }
}

void MidiInputQueue::run_tasks_due(std::size_t read) {
  while (next_task_.load(std::memory_order_acquire) <= read) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      task = std::move(tasks_.front().run);
      tasks_.pop_front();
      next_task_.store(tasks_.empty() ? kNoTask : tasks_.front().position,
                       std::memory_order_relaxed);
    }
    task();
  }
}

void MidiInputQueue::handle_one(std::size_t read, std::size_t write) {
  const Slot slot = slots_[read & mask_];
  warn_of_backlog(slot, write - read);
  read_index_.store(read + 1, std::memory_order_release);
  popped_.fetch_add(1, std::memory_order_relaxed);
  (*sink_)(std::span<const std::uint8_t>(slot.bytes.data(), slot.size), slot.deltatime);
  handled_.fetch_add(1, std::memory_order_relaxed);
  sleep_if_awake_long();
}

void MidiInputQueue::warn_of_backlog(const Slot& oldest, std::size_t waiting) {
  if (backlog_warned_) return;
  const std::chrono::duration<double> age = now_() - oldest.arrival;
  if (age <= BACKLOG_AGE) return;
  backlog_warned_ = true;
  logger().warning("{} MIDI messages are waiting; the oldest came {:.1f} s ago", waiting,
                   age.count());
}

void MidiInputQueue::drop_until(std::size_t end) {
  dropped_at_stop_ += end - read_index_.load(std::memory_order_relaxed);
  read_index_.store(end, std::memory_order_release);
}

void MidiInputQueue::report_dropped() {
  std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == dropped_reported_) return;
  logger().error("MIDI input queue full: {} messages dropped", dropped - dropped_reported_);
  dropped_reported_ = dropped;
}

void MidiInputQueue::mark_stopped() {
  std::lock_guard lock(stopped_mutex_);
  stopped_ = true;
  stopped_changed_.notify_all();
}

}  // namespace tessilo
