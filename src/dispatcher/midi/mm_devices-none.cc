/*
 * Stands in where the platform has no multimedia devices: no path, no watch.
 */
#include "midi/mm_devices.h"

namespace tessilo {

std::string mm_input_device(unsigned /*index*/) { return {}; }

std::unique_ptr<DeviceRemoval> watch_device_removal(const std::string& /*device*/) {
  return nullptr;
}

}  // namespace tessilo
