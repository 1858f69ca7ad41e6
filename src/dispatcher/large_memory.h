// Memory for large data that lives briefly, such as the tree of a long
// mapping file: a first touch of fresh memory costs a page fault per page,
// and where the system offers bigger pages, fewer faults.
#ifndef TESSILO_DISPATCHER_LARGE_MEMORY_H_
#define TESSILO_DISPATCHER_LARGE_MEMORY_H_

#include <memory_resource>

namespace tessilo {

// A resource for blocks of a megabyte and more, straight from the system (on
// Linux mapped with transparent huge pages where the kernel allows them).
// Thread-safe; it lives for the whole process.
std::pmr::memory_resource* large_block_resource();

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LARGE_MEMORY_H_
