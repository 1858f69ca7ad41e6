/*
 * Asks RealtimeKit over the system D-Bus to make a thread realtime, and turns each failed step
 * into a RealtimeRefused that carries its reason. Both service limits are read before the request
 * because it depends on them: one bounds the process's RLIMIT_RTTIME, the other caps the priority.
 * Bus owns the connection and the error, so every return path releases them.
 */
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "scheduling/realtime_kit.h"

namespace tessilo {
namespace {

constexpr char SERVICE[] = "org.freedesktop.RealtimeKit1";
constexpr char PATH[] = "/org/freedesktop/RealtimeKit1";
constexpr std::uint64_t ANSWER_WITHIN_USEC = 1'000'000;

// What sd-bus said, as one reason.
std::string reason_of(const sd_bus_error& error, int result) {
  if (sd_bus_error_is_set(&error) && error.message) return error.message;
  // sd-bus returns negative errno values; a failed open fills no sd_bus_error, so its reason comes
  // from here.
  return std::strerror(-result);
}

class Bus {
 public:
  Bus() = default;
  ~Bus() {
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  sd_bus* bus = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
};

// RealtimeKit refuses a process whose RLIMIT_RTTIME it would not have set.
int bound_rttime(std::int64_t usec_max) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return -errno;
  const auto wanted = static_cast<rlim_t>(usec_max);
  // A hard limit at or under the wanted value already bounds the soft one, so both stay as they
  // are.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted) return 0;
  // RLIM_INFINITY is the largest rlim_t, so an unlimited soft limit drops to the wanted value,
  // while a lower one is kept.
  limit.rlim_cur = std::min(limit.rlim_cur, wanted);
  limit.rlim_max = wanted;
  return setrlimit(RLIMIT_RTTIME, &limit) == 0 ? 0 : -errno;
}

}  // namespace

RealtimeKitAnswer ask_realtime_kit(pid_t thread, int priority) {
  Bus bus;
  int result = sd_bus_open_system(&bus.bus);
  if (result < 0) return RealtimeRefused{"the system bus: " + reason_of(bus.error, result)};
  sd_bus_set_method_call_timeout(bus.bus, ANSWER_WITHIN_USEC);

  std::int32_t max_priority = 0;
  result = sd_bus_get_property_trivial(bus.bus, SERVICE, PATH, SERVICE, "MaxRealtimePriority",
                                       &bus.error, 'i', &max_priority);
  if (result < 0) return RealtimeRefused{reason_of(bus.error, result)};
  std::int64_t rttime_max = 0;
  result = sd_bus_get_property_trivial(bus.bus, SERVICE, PATH, SERVICE, "RTTimeUSecMax", &bus.error,
                                       'x', &rttime_max);
  if (result < 0) return RealtimeRefused{reason_of(bus.error, result)};
  if (max_priority < 1) return RealtimeRefused{"it grants no realtime priority"};
  if ((result = bound_rttime(rttime_max)) < 0) {
    return RealtimeRefused{std::string("RLIMIT_RTTIME: ") + std::strerror(-result)};
  }

  // A wish of 69 against a maximum of 20 requests, and reports, 20.
  const int granted = std::min(priority, static_cast<int>(max_priority));
  result = sd_bus_call_method(bus.bus, SERVICE, PATH, SERVICE, "MakeThreadRealtime", &bus.error,
                              nullptr, "tu", static_cast<std::uint64_t>(thread),
                              static_cast<std::uint32_t>(granted));
  if (result < 0) return RealtimeRefused{reason_of(bus.error, result)};
  return RealtimeGranted{granted};
}

}  // namespace tessilo
