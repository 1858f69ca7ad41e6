#include "dispatcher/large_memory.h"

namespace tessilo {

// Windows gives large pages only to accounts that hold the privilege to lock
// memory; the heap serves as well as anything else.
std::pmr::memory_resource* large_block_resource() { return std::pmr::new_delete_resource(); }

}  // namespace tessilo
