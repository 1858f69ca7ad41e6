// RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), which grants
// realtime scheduling to the threads of unprivileged processes within its
// limits, as desktop sound servers use it. The bus is the system's, or the
// one that DBUS_SYSTEM_BUS_ADDRESS names.
#ifndef TESSILO_DISPATCHER_SCHEDULING_REALTIME_KIT_H_
#define TESSILO_DISPATCHER_SCHEDULING_REALTIME_KIT_H_

#include <sys/types.h>

#include <string>
#include <variant>

namespace tessilo {

struct RealtimeGranted {
  int priority;  // the wish, or RealtimeKit's MaxRealtimePriority if lower
};
struct RealtimeRefused {
  std::string reason;
};
using RealtimeKitAnswer = std::variant<RealtimeGranted, RealtimeRefused>;

// Asks RealtimeKit to run thread `thread` of this process at SCHED_FIFO
// `priority`, first setting the process's RLIMIT_RTTIME to RealtimeKit's
// RTTimeUSecMax as it demands. Waits a second at most for each answer.
RealtimeKitAnswer ask_realtime_kit(pid_t thread, int priority);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_SCHEDULING_REALTIME_KIT_H_
