// A counting semaphore of the operating system's own: a POSIX semaphore
// (os_semaphore-posix.cc) or a Windows semaphore object (os_semaphore-win32.cc).
//
// It stands where std::counting_semaphore, std::latch, std::barrier or
// std::atomic wait/notify would: on targets without a futex (mingw-w64, so
// every Windows build) GCC 12's libstdc++ builds those on a shared condition
// variable, checks the value outside its mutex and notifies without taking
// it, so a notify that falls between the waiter's check and its wait is lost
// and the waiter sleeps until the next one, or for ever.
#ifndef TESSILO_DISPATCHER_MIDI_OS_SEMAPHORE_H_
#define TESSILO_DISPATCHER_MIDI_OS_SEMAPHORE_H_

#include <memory>

namespace tessilo {

class OsSemaphore {
 public:
  OsSemaphore();  // the count starts at zero
  ~OsSemaphore();
  OsSemaphore(const OsSemaphore&) = delete;
  OsSemaphore& operator=(const OsSemaphore&) = delete;

  // Adds one to the count, waking a thread that waits. Takes no lock and
  // never blocks, so a realtime thread may call it.
  void release() noexcept;

  // Waits until the count is above zero, then takes one.
  void acquire() noexcept;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_OS_SEMAPHORE_H_
