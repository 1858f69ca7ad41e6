// Counts the heap allocations of the calling thread, through a replacement of
// the global operator new in the benchmark program.
#ifndef TESSILO_BENCH_ALLOC_COUNTER_H_
#define TESSILO_BENCH_ALLOC_COUNTER_H_

#include <cstdint>

namespace tessilo::bench {

// Allocations through operator new made by this thread so far.
std::uint64_t AllocationCount();

}  // namespace tessilo::bench

#endif  // TESSILO_BENCH_ALLOC_COUNTER_H_
