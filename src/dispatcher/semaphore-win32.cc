/*
 * Implements Semaphore on an unnamed Win32 semaphore that starts at zero, so acquire blocks until
 * a release has added a count. If the semaphore cannot be created, the process aborts.
 */
#include <windows.h>

#include <climits>
#include <cstdlib>

#include "dispatcher/semaphore.h"

namespace tessilo {

struct Semaphore::Handle {
  HANDLE semaphore;
};

Semaphore::Semaphore()
    : handle_(std::make_unique<Handle>(Handle{CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)})) {
  if (handle_->semaphore == nullptr) std::abort();
}

Semaphore::~Semaphore() { CloseHandle(handle_->semaphore); }

void Semaphore::release() noexcept { ReleaseSemaphore(handle_->semaphore, 1, nullptr); }

void Semaphore::acquire() noexcept { WaitForSingleObject(handle_->semaphore, INFINITE); }

}  // namespace tessilo
