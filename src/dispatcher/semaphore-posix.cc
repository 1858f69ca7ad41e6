#include <semaphore.h>

#include <cerrno>
#include <cstdlib>

#include "dispatcher/semaphore.h"

namespace tessilo {

struct Semaphore::Handle {
  sem_t semaphore;
};

Semaphore::Semaphore() : handle_(std::make_unique<Handle>()) {
  // Fails only for a count above SEM_VALUE_MAX or a system without
  // semaphores; neither leaves a way to hand messages over.
  if (sem_init(&handle_->semaphore, 0, 0) != 0) std::abort();
}

Semaphore::~Semaphore() { sem_destroy(&handle_->semaphore); }

void Semaphore::release() noexcept { sem_post(&handle_->semaphore); }

void Semaphore::acquire() noexcept {
  while (sem_wait(&handle_->semaphore) != 0 && errno == EINTR) {
  }
}

}  // namespace tessilo
