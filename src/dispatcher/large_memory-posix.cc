#include <sys/mman.h>

#include <new>

#include "dispatcher/large_memory.h"

namespace tessilo {
namespace {

class MappedBlocks : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t /*alignment: page-aligned*/) override {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block is used as it is.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t) override { munmap(block, bytes); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* large_block_resource() {
  static MappedBlocks resource;
  return &resource;
}

}  // namespace tessilo
