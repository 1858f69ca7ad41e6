// The handler's call operation with logging at INFO: a message that hits the
// lookup cache, against one std::unordered_map find, and messages that miss
// it, in mappings of 10 to 10,000 commands under one status.
//
// Counters: log_lines and allocs are per call. A debug line that were
// formatted below the threshold would show in allocs (its text outgrows the
// small-string buffer); log_lines counts the lines that reach the writer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "alloc_counter.h"
#include "bench_files.h"
#include "console/log.h"
#include "handling/midi_input_handler.h"
#include "tests/support/scratch_directory.h"

namespace tessilo::bench {
namespace {

// More distinct messages than the lookup cache holds (128), so that cycling
// through them misses the cache every time. None matches a command: the
// generated commands have velocities below 100.
constexpr int MISS_MESSAGES = 256;

std::vector<std::array<std::uint8_t, 3>> MissMessages() {
  std::vector<std::array<std::uint8_t, 3>> messages;
  for (int i = 0; i < MISS_MESSAGES; ++i) {
    messages.push_back(
        {0x90, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(126 + i / 128)});
  }
  return messages;
}

// Sets the threshold and counts, instead of writing, the lines of the run.
class CountedLogging {
 public:
  explicit CountedLogging(LogLevel threshold) {
    logger().set_threshold(threshold);
    previous_ = logger().set_writer([this](std::string_view) { ++lines_; });
  }
  ~CountedLogging() {
    logger().set_writer(previous_);
    logger().set_threshold(LogLevel::kInfo);
  }
  std::uint64_t lines() const { return lines_; }

 private:
  std::uint64_t lines_ = 0;
  Logger::Writer previous_;
};

std::unique_ptr<MidiInputHandler> HandlerWith(int commands) {
  tessilo::testing::TemporaryDirectory dir;
  WriteMapping(dir.path() / "mapping.yaml", commands);
  return std::make_unique<MidiInputHandler>("bench", (dir.path() / "mapping.yaml").string());
}

// Runs `call` once per iteration, then counts the lines and allocations of a
// further run of calls outside the benchmark's own loop, which allocates when
// it starts.
template <typename Call>
void MeasureCalls(benchmark::State& state, const CountedLogging& logging, Call call) {
  for (auto _ : state) call();
  constexpr int kCountedCalls = 10000;
  const std::uint64_t lines_before = logging.lines();
  const std::uint64_t allocs_before = AllocationCount();
  for (int i = 0; i < kCountedCalls; ++i) call();
  const std::uint64_t allocs = AllocationCount() - allocs_before;
  state.counters["log_lines"] = static_cast<double>(logging.lines() - lines_before) / kCountedCalls;
  state.counters["allocs"] = static_cast<double>(allocs) / kCountedCalls;
}

void DispatchMiss(benchmark::State& state, LogLevel threshold) {
  auto handler = HandlerWith(static_cast<int>(state.range(0)));
  const auto messages = MissMessages();
  CountedLogging logging(threshold);
  std::size_t next = 0;
  MeasureCalls(state, logging, [&] {
    (*handler)(messages[next], 0.001);
    next = (next + 1) % messages.size();
  });
}

// A repeated message that matches nothing, whose result ("no command") comes
// from the cache after the first call, against one find in a
// std::unordered_map of the cache's size of a key that it holds. The two are
// timed in alternating blocks, so that both meet the same moments of a shared
// machine (a busy sibling core slows either by half). Counters: hit_ns and
// find_ns, the least time per call of any block; ratio, the median over the
// block pairs of hit over find, which a busy sibling core moves more.
void BM_DispatchCacheHitVsFind(benchmark::State& state) {
  static constexpr std::uint8_t kUnmapped[] = {0x90, 61, 127};
  constexpr int kCallsPerBlock = 1000;
  auto handler = HandlerWith(static_cast<int>(state.range(0)));
  std::unordered_map<std::uint32_t, const void*> map;
  for (std::uint32_t key = 0; key < 128; ++key) map[key * 0x2A7u] = &map;
  std::uint32_t key = 60 * 0x2A7u;
  CountedLogging logging(LogLevel::kInfo);
  (*handler)(kUnmapped, 0.001);

  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  double best_hit = 1e9, best_find = 1e9;
  const std::uint64_t lines_before = logging.lines();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t allocs_before = AllocationCount();
    const auto start = Clock::now();
    for (int i = 0; i < kCallsPerBlock; ++i) (*handler)(kUnmapped, 0.001);
    const auto hits_done = Clock::now();
    allocs += AllocationCount() - allocs_before;
    for (int i = 0; i < kCallsPerBlock; ++i) {
      benchmark::DoNotOptimize(key);
      auto found = map.find(key);
      benchmark::DoNotOptimize(found);
    }
    const auto finds_done = Clock::now();
    const double hit = std::chrono::duration<double, std::nano>(hits_done - start).count();
    const double find = std::chrono::duration<double, std::nano>(finds_done - hits_done).count();
    best_hit = std::min(best_hit, hit / kCallsPerBlock);
    best_find = std::min(best_find, find / kCallsPerBlock);
    ratios.push_back(hit / find);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const auto calls = static_cast<double>(state.iterations()) * kCallsPerBlock;
  state.counters["hit_ns"] = best_hit;
  state.counters["find_ns"] = best_find;
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["log_lines"] = static_cast<double>(logging.lines() - lines_before) / calls;
  state.counters["allocs"] = static_cast<double>(allocs) / calls;
}

void BM_DispatchMiss(benchmark::State& state) { DispatchMiss(state, LogLevel::kInfo); }
// The same at DEBUG, where the lines are formatted: shows that the counters
// would see a line formatted at INFO.
void BM_DispatchMissAtDebug(benchmark::State& state) { DispatchMiss(state, LogLevel::kDebug); }

BENCHMARK(BM_DispatchCacheHitVsFind)->ArgName("commands")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DispatchMiss)->ArgName("commands")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DispatchMissAtDebug)->ArgName("commands")->Arg(10);

}  // namespace
}  // namespace tessilo::bench
