// The thread on which every MIDI message is handled. The MIDI back end's
// callback may run on a realtime thread (JACK's process callback); it only
// copies the message into a bounded lock-free queue, and this thread handles
// the queued messages one at a time, in arrival order, so that the pauses and
// file readings of a key step never stall the audio graph.
#ifndef TESSILO_DISPATCHER_MIDI_INPUT_THREAD_H_
#define TESSILO_DISPATCHER_MIDI_INPUT_THREAD_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "dispatcher/semaphore.h"

namespace tessilo {

class MidiInputThread {
 public:
  using Handler = std::function<void(std::span<const std::uint8_t> message, double deltatime)>;

  // Room for about twenty seconds of a MIDI cable at full speed.
  static constexpr std::size_t kDefaultCapacity = 65536;

  // An empty queue that takes messages at once; they wait there until
  // start() hands them to a handler, so that nothing that arrives between the
  // opening of a port and the attaching of its handler is lost.
  explicit MidiInputThread(std::size_t capacity = kDefaultCapacity);
  // Stops the thread if stop() has not been called.
  ~MidiInputThread();

  // Starts the handling thread; `handler` runs on it for each message, the
  // ones queued before the start first. Call it once.
  void start(Handler handler);

  MidiInputThread(const MidiInputThread&) = delete;
  MidiInputThread& operator=(const MidiInputThread&) = delete;

  // Queues one message; safe on a realtime thread: no lock, no allocation, no
  // system call unless the handling thread is asleep. Only one thread may
  // push at a time. A full queue drops the message and counts it; the count is
  // logged at ERROR level from the handling thread.
  void push(std::span<const std::uint8_t> message, double deltatime) noexcept;

  // Handles every message queued so far, then ends the thread (a queue never
  // started drops them). Call it after the port is closed, so that nothing is
  // pushed any more.
  void stop();

  // An RtMidi input callback; `user_data` is the MidiInputThread.
  static void rtmidi_callback(double deltatime, std::vector<unsigned char>* message,
                              void* user_data);

 private:
  // The handler reads at most three bytes of a message, so a slot keeps three.
  struct Slot {
    double deltatime;
    std::uint8_t size;
    std::array<std::uint8_t, 3> bytes;
  };

  void run();
  bool handle_queued();
  void report_dropped();
  bool queue_empty() const;
  // Sleeps until push() or stop() wakes the thread; returns at once when
  // something came while it was getting ready to sleep.
  void sleep_until_woken();
  // Wakes the handling thread if it sleeps.
  void wake() noexcept;

  Handler handler_;
  std::vector<Slot> slots_;
  const std::size_t mask_;
  alignas(64) std::atomic<std::size_t> write_index_{0};
  alignas(64) std::atomic<std::size_t> read_index_{0};
  // Set by the handling thread before it sleeps; whoever clears it again
  // releases the semaphore once.
  alignas(64) std::atomic<bool> sleeping_{false};
  Semaphore wakeup_;
  // RtMidi hands the callback's user data (this object) to its input thread
  // without synchronisation; push() acquires this flag, which construction
  // releases last, so that the input thread sees a fully built queue.
  std::atomic<bool> constructed_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> dropped_{0};
  double dropped_deltatime_ = 0;  // touched by the pushing thread only
  std::uint64_t dropped_reported_ = 0;
  std::thread thread_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_INPUT_THREAD_H_
