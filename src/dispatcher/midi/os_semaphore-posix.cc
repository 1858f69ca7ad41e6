#include <semaphore.h>

#include <cerrno>
#include <cstdlib>

#include "midi/os_semaphore.h"

namespace tessilo {

struct OsSemaphore::Handle {
  sem_t semaphore;
};

OsSemaphore::OsSemaphore() : handle_(std::make_unique<Handle>()) {
  // Fails only for a count above SEM_VALUE_MAX or a system without
  // semaphores; neither leaves a way to hand messages over.
  if (sem_init(&handle_->semaphore, 0, 0) != 0) std::abort();
}

OsSemaphore::~OsSemaphore() { sem_destroy(&handle_->semaphore); }

void OsSemaphore::release() noexcept { sem_post(&handle_->semaphore); }

void OsSemaphore::acquire() noexcept {
  while (sem_wait(&handle_->semaphore) != 0 && errno == EINTR) {
  }
}

}  // namespace tessilo
