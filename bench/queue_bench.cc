// The hop from the MIDI back end's thread to the handling thread: one push
// into the queue, until the handler starts. Between messages the handling
// thread has gone to sleep, as it does in a session, so the hop includes its
// wake-up (a semaphore, released only while the thread sleeps).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "midi/midi_input_queue.h"

namespace tessilo::bench {
namespace {

// Manual time: the hop alone. Counters: median_us and p99_us over the pushes.
void BM_QueueHop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::atomic<std::int64_t> started{0};  // when the handler began, in Clock ticks
  const auto mark = [&](std::span<const std::uint8_t>, double) {
    started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
  };
  MidiInputQueue queue;
  queue.start(MessageSink::to(mark));
  const std::uint8_t message[] = {0x90, 60, 100};
  std::vector<double> hops;
  for (auto _ : state) {
    // Long enough for the handling thread to stop spinning and sleep.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    started.store(0, std::memory_order_relaxed);
    const auto pushed = Clock::now();
    queue.push(message, 0.0);
    // Yielding, as the MIDI back end's thread gives up its core when its
    // callback returns; a plain spin would keep the woken thread off a core
    // that the scheduler put it on.
    std::int64_t begun;
    while ((begun = started.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    const double seconds =
        std::chrono::duration<double>(Clock::duration(begun) - pushed.time_since_epoch()).count();
    state.SetIterationTime(seconds);
    hops.push_back(seconds * 1e6);
  }
  queue.stop(MidiInputQueue::Remaining::kHandle);
  queue.wait_stopped(std::chrono::milliseconds::max());
  std::sort(hops.begin(), hops.end());
  state.counters["median_us"] = hops[hops.size() / 2];
  state.counters["p99_us"] = hops[hops.size() * 99 / 100];
}

BENCHMARK(BM_QueueHop)
    ->UseManualTime()
    ->Iterations(1000)
    ->Repetitions(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessilo::bench
