#include "scheduling/thread_priority.h"

#include <algorithm>

namespace tessilo {
namespace {

// Low among realtime threads: under the sound server's and JACK's (5 and up
// as Debian sets them up), and well inside RealtimeKit's default limit (20).
constexpr int FIXED_PRIORITY = 4;

}  // namespace

PriorityWish priority_wish(const ClientThreads& threads) {
  switch (threads.scheduling) {
    case ClientThreads::Scheduling::kRealtime:
      return {std::max(threads.priority - 1, 1), ""};
    case ClientThreads::Scheduling::kNormal:
      return {std::nullopt, "JACK runs its clients without realtime scheduling"};
    case ClientThreads::Scheduling::kNone:
      break;
  }
  return {FIXED_PRIORITY, ""};
}

}  // namespace tessilo
