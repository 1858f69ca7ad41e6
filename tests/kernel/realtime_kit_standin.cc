// realtime_kit_standin: answers RealtimeKit's calls on a bus of a test's own,
// as RealtimeKit does on the system bus, and applies them: run as root, it
// sets the asked thread's SCHED_FIFO priority. Each request is printed on
// standard output with what the caller's process had set up for it:
//
//   MakeThreadRealtime pid 812 thread 815 priority 4 rttime 200000
//
// Usage: realtime_kit_standin ADDRESS [MAX_PRIORITY]   (default 20)
// It prints "ready" once it owns its name, and ends with standard input.
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char SERVICE[] = "org.freedesktop.RealtimeKit1";
constexpr char PATH[] = "/org/freedesktop/RealtimeKit1";
constexpr std::int64_t RTTIME_USEC_MAX = 200000;
std::int32_t max_priority = 20;

[[noreturn]] void fail(const char* what, int result) {
  std::fprintf(stderr, "realtime_kit_standin: %s: %s\n", what, std::strerror(-result));
  std::exit(1);
}

// The RLIMIT_RTTIME maximum of process `pid`, as RealtimeKit checks it.
long long rttime_of(pid_t pid) {
  rlimit limit{};
  if (prlimit(pid, RLIMIT_RTTIME, nullptr, &limit) != 0) return -1;
  return limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_max);
}

int make_thread_realtime(sd_bus_message* message, void* /*data*/, sd_bus_error* error) {
  std::uint64_t thread = 0;
  std::uint32_t priority = 0;
  int result = sd_bus_message_read(message, "tu", &thread, &priority);
  if (result < 0) return result;
  sd_bus_creds* creds = nullptr;
  result = sd_bus_query_sender_creds(message, SD_BUS_CREDS_PID, &creds);
  if (result < 0) return result;
  pid_t pid = 0;
  result = sd_bus_creds_get_pid(creds, &pid);
  sd_bus_creds_unref(creds);
  if (result < 0) return result;
  const long long rttime = rttime_of(pid);
  std::printf("MakeThreadRealtime pid %d thread %llu priority %u rttime %lld\n", pid,
              static_cast<unsigned long long>(thread), priority, rttime);
  std::fflush(stdout);
  if (static_cast<std::int32_t>(priority) > max_priority || rttime < 0 ||
      rttime > RTTIME_USEC_MAX) {
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "refused as RealtimeKit would");
  }
  // The thread must be one of the caller's.
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread);
  if (access(task.c_str(), F_OK) != 0) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not a thread of the caller");
  }
  sched_param param{};
  param.sched_priority = static_cast<int>(priority);
  if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) !=
      0) {
    return sd_bus_error_set_errno(error, errno);
  }
  return sd_bus_reply_method_return(message, nullptr);
}

int get_int(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
            sd_bus_message* reply, void* /*data*/, sd_bus_error* /*error*/) {
  if (std::strcmp(property, "RTTimeUSecMax") == 0) {
    return sd_bus_message_append(reply, "x", RTTIME_USEC_MAX);
  }
  if (std::strcmp(property, "MaxRealtimePriority") == 0) {
    return sd_bus_message_append(reply, "i", max_priority);
  }
  return sd_bus_message_append(reply, "i", std::int32_t{-15});  // MinNiceLevel
}

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", make_thread_realtime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", get_int, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinNiceLevel", "i", get_int, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", get_int, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: realtime_kit_standin ADDRESS [MAX_PRIORITY]\n");
    return 2;
  }
  if (argc == 3) max_priority = std::atoi(argv[2]);
  sd_bus* bus = nullptr;
  int result = sd_bus_new(&bus);
  if (result < 0) fail("sd_bus_new", result);
  if ((result = sd_bus_set_address(bus, argv[1])) < 0) fail("the address", result);
  sd_bus_set_bus_client(bus, 1);
  if ((result = sd_bus_start(bus)) < 0) fail("connecting", result);
  if ((result = sd_bus_add_object_vtable(bus, nullptr, PATH, SERVICE, VTABLE, nullptr)) < 0) {
    fail("the object", result);
  }
  if ((result = sd_bus_request_name(bus, SERVICE, 0)) < 0) fail("the name", result);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    while ((result = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (result < 0) fail("processing", result);
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) fail("poll", -errno);
    if (fds[1].revents) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
