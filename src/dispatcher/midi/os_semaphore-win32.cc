/*
 * Backs the counting semaphore with an unnamed Windows semaphore object: release() raises its
 * count by one, and a wait that ends in acquire() takes one off.
 */
#include <windows.h>

#include <climits>
#include <cstdlib>

#include "midi/os_semaphore.h"

namespace tessilo {

struct OsSemaphore::Handle {
  HANDLE semaphore;
};

OsSemaphore::OsSemaphore()
    : handle_(std::make_unique<Handle>(Handle{CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)})) {
  if (handle_->semaphore == nullptr) std::abort();
}

OsSemaphore::~OsSemaphore() { CloseHandle(handle_->semaphore); }

void OsSemaphore::release() noexcept { ReleaseSemaphore(handle_->semaphore, 1, nullptr); }

void OsSemaphore::acquire() noexcept { WaitForSingleObject(handle_->semaphore, INFINITE); }

}  // namespace tessilo
