#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace tessilo::bench {
namespace {

// Per thread, so that counting costs no atomic operation.
thread_local std::uint64_t allocations = 0;

void* Allocate(std::size_t size) {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

std::uint64_t AllocationCount() { return allocations; }

}  // namespace tessilo::bench

// libstdc++'s array forms call these; its aligned forms allocate on their
// own and are not counted.
void* operator new(std::size_t size) {
  if (void* block = tessilo::bench::Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tessilo::bench::Allocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
