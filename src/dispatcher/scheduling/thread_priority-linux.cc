#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

#include "scheduling/realtime_kit.h"
#include "scheduling/thread_priority.h"

namespace tessilo {
namespace {

// What RLIMIT_RTPRIO lets an unprivileged process ask for itself; 0: nothing.
rlim_t rtprio_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
  return limit.rlim_cur;
}

// 0 or the error of pthread_setschedparam.
int set_fifo(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

std::string make_this_thread_realtime(const PriorityWish& wish) {
  if (!wish.priority) return "Handling thread: normal priority; " + wish.why_not;
  int priority = *wish.priority;
  // Root, CAP_SYS_NICE, or an RLIMIT_RTPRIO that allows the priority.
  int error = set_fifo(priority);
  if (error == EPERM) {
    // An RLIMIT_RTPRIO below the wish still allows a lower realtime priority.
    const rlim_t limit = rtprio_limit();
    if (limit > 0 && limit != RLIM_INFINITY && static_cast<rlim_t>(priority) > limit) {
      priority = static_cast<int>(limit);
      error = set_fifo(priority);
    }
  }
  if (error == 0)
    return fmt::format("Handling thread: realtime priority {} (SCHED_FIFO)", priority);

  const RealtimeKitAnswer answer = ask_realtime_kit(gettid(), *wish.priority);
  if (const auto* granted = std::get_if<RealtimeGranted>(&answer)) {
    return fmt::format("Handling thread: realtime priority {} (SCHED_FIFO) through RealtimeKit",
                       granted->priority);
  }
  return fmt::format(
      "Handling thread: normal priority; SCHED_FIFO {} was refused ({}; RLIMIT_RTPRIO {}) and "
      "RealtimeKit did not grant it ({})",
      *wish.priority, std::strerror(error), rtprio_limit(),
      std::get<RealtimeRefused>(answer).reason);
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace tessilo
