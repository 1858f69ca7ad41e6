#include "scheduling/realtime_kit.h"

namespace tessilo {

RealtimeKitAnswer ask_realtime_kit(pid_t /*thread*/, int /*priority*/) {
  return RealtimeRefused{"built without D-Bus (libsystemd)"};
}

}  // namespace tessilo
