#include "dispatcher/midi_input_thread.h"

#include <algorithm>
#include <bit>

#include "dispatcher/log.h"

namespace tessilo {

MidiInputThread::MidiInputThread(std::size_t capacity)
    : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(slots_.size() - 1) {
  constructed_.store(true, std::memory_order_release);
}

void MidiInputThread::start(Handler handler) {
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
}

MidiInputThread::~MidiInputThread() { stop(); }

void MidiInputThread::push(std::span<const std::uint8_t> message, double deltatime) noexcept {
  if (!constructed_.load(std::memory_order_acquire)) return;  // cannot happen; orders the reads
  std::size_t write = write_index_.load(std::memory_order_relaxed);
  if (write - read_index_.load(std::memory_order_acquire) == slots_.size()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    dropped_deltatime_ += deltatime;  // the time stamp still counts the lost message's time
  } else {
    Slot& slot = slots_[write & mask_];
    slot.deltatime = deltatime + dropped_deltatime_;
    dropped_deltatime_ = 0;
    slot.size = static_cast<std::uint8_t>(std::min<std::size_t>(message.size(), 3));
    std::copy_n(message.begin(), slot.size, slot.bytes.begin());
    write_index_.store(write + 1, std::memory_order_release);
  }
  wake();
}

// The handling thread announces its sleep and then looks at the queue once
// more; a pusher publishes its message and then looks at the announcement.
// With a full fence between the two steps on both sides, at least one of them
// sees the other's: the message is handled before the sleep, or the sleeper
// is woken.
void MidiInputThread::wake() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_relaxed) &&
      sleeping_.exchange(false, std::memory_order_acq_rel)) {
    wakeup_.release();
  }
}

void MidiInputThread::sleep_until_woken() {
  sleeping_.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!queue_empty() || stopping_.load(std::memory_order_relaxed)) {
    // Awake after all; a waker that cleared the flag first releases once,
    // which is taken here so that the next sleep is not cut short.
    if (sleeping_.exchange(false, std::memory_order_acq_rel)) return;
  }
  wakeup_.acquire();
}

bool MidiInputThread::queue_empty() const {
  return read_index_.load(std::memory_order_relaxed) ==
         write_index_.load(std::memory_order_acquire);
}

void MidiInputThread::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  wake();
  thread_.join();
}

void MidiInputThread::rtmidi_callback(double deltatime, std::vector<unsigned char>* message,
                                      void* user_data) {
  static_cast<MidiInputThread*>(user_data)->push(*message, deltatime);
}

void MidiInputThread::run() {
  for (;;) {
    bool stopping = stopping_.load(std::memory_order_acquire);
    handle_queued();
    report_dropped();
    // Everything pushed before stop() was seen is handled by now.
    if (stopping) return;
    sleep_until_woken();
  }
}

bool MidiInputThread::handle_queued() {
  bool handled = false;
  std::size_t read = read_index_.load(std::memory_order_relaxed);
  while (read != write_index_.load(std::memory_order_acquire)) {
    Slot slot = slots_[read & mask_];
    read_index_.store(++read, std::memory_order_release);
    handler_(std::span<const std::uint8_t>(slot.bytes.data(), slot.size), slot.deltatime);
    handled = true;
  }
  return handled;
}

void MidiInputThread::report_dropped() {
  std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == dropped_reported_) return;
  logger().error("MIDI input queue full: {} messages dropped", dropped - dropped_reported_);
  dropped_reported_ = dropped;
}

}  // namespace tessilo
