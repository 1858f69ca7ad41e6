#include "dispatcher/midi_input_thread.h"

#include <algorithm>
#include <bit>

#include "dispatcher/log.h"

namespace tessilo {

MidiInputThread::MidiInputThread(Handler handler, std::size_t capacity)
    : handler_(std::move(handler)),
      slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))),
      mask_(slots_.size() - 1),
      thread_([this] { run(); }) {
  constructed_.store(true, std::memory_order_release);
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
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_one();
}

void MidiInputThread::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_one();
  thread_.join();
}

void MidiInputThread::rtmidi_callback(double deltatime, std::vector<unsigned char>* message,
                                      void* user_data) {
  static_cast<MidiInputThread*>(user_data)->push(*message, deltatime);
}

void MidiInputThread::run() {
  for (;;) {
    std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
    bool stopping = stopping_.load(std::memory_order_acquire);
    handle_queued();
    report_dropped();
    // Everything pushed before stop() was seen is handled by now.
    if (stopping) return;
    wakeups_.wait(seen, std::memory_order_acquire);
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
