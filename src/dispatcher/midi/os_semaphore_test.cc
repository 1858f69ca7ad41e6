/*
 * Checks that releases are counted, not lost, and that acquire() blocks until one comes.
 */
#include "midi/os_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessilo {
namespace {

TEST(OsSemaphore, ReleasesBeforeTheWaitAreKept) {
  OsSemaphore semaphore;
  semaphore.release();
  semaphore.release();
  semaphore.acquire();
  semaphore.acquire();  // returns: both releases counted
}

TEST(OsSemaphore, AcquireWaitsForTheRelease) {
  OsSemaphore semaphore;
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    semaphore.acquire();
    EXPECT_TRUE(released.load());
  });
  // Gives the waiter time to block first; should it come later, the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  released.store(true);
  semaphore.release();
  waiter.join();
}

}  // namespace
}  // namespace tessilo
