// Realtime scheduling for the thread that runs the key steps, where the
// system allows it, and the names that tools listing a process's threads
// show. Beside a DAW or a game that keeps every core busy, a thread at normal
// priority waits behind each busy process for its turn at every key step.
#ifndef TESSILO_DISPATCHER_SCHEDULING_THREAD_PRIORITY_H_
#define TESSILO_DISPATCHER_SCHEDULING_THREAD_PRIORITY_H_

#include <optional>
#include <string>

namespace tessilo {

// The handling thread's name (15 bytes at most, as Linux keeps them).
inline constexpr char HANDLING_THREAD_NAME[] = "tessilo handler";

// How the MIDI system runs the threads of its clients: JACK runs each
// client's process thread at a realtime priority of the server's choosing,
// or at normal priority when the server runs without realtime scheduling.
struct ClientThreads {
  enum class Scheduling { kNone, kNormal, kRealtime };
  Scheduling scheduling = Scheduling::kNone;  // kNone: it runs none (ALSA, Windows)
  int priority = 0;                           // for kRealtime
};

// The realtime (SCHED_FIFO) priority for the handling thread beside those
// threads, or why it stays at normal priority.
struct PriorityWish {
  std::optional<int> priority;
  std::string why_not;
};

// Returns the priority below JACK's client threads (so that the audio graph is
// never delayed), none while they run at normal priority, and a fixed low one
// where the MIDI system runs no threads of its own.
PriorityWish priority_wish(const ClientThreads& threads);

// Asks that the calling thread run at realtime priority as far as the system
// allows (Linux: SCHED_FIFO directly, else through RealtimeKit; Windows: the
// Multimedia Class Scheduler, else above normal priority). Returns what was
// obtained, or why not, for one DEBUG line; nothing here is an error.
std::string make_this_thread_realtime(const PriorityWish& wish);

// Names the calling thread.
void name_this_thread(const char* name);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_SCHEDULING_THREAD_PRIORITY_H_
