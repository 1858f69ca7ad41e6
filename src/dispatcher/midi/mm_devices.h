// The devices of the Windows multimedia MIDI back end beyond what RtMidi
// tells: the device interface behind a device number, which stays while
// other devices come and go and the numbers shift, and the system's word
// when that device is removed. Elsewhere there are no such devices
// (mm_devices-none.cc).
#ifndef TESSILO_DISPATCHER_MIDI_MM_DEVICES_H_
#define TESSILO_DISPATCHER_MIDI_MM_DEVICES_H_

#include <memory>
#include <string>

namespace tessilo {

// The device interface of MIDI input device `index`, as UTF-8; empty when
// its driver does not tell (Wine's drivers, for one).
std::string mm_input_device(unsigned index);

class DeviceRemoval {
 public:
  virtual ~DeviceRemoval() = default;
  // Whether the device was removed since the watch began; any thread.
  virtual bool removed() const = 0;
};

// Watches the removal of the device interface `device`. Null when `device`
// is empty or the system cannot tell (no CM_Register_Notification, as under
// Wine): the device is then followed by the list alone, which misses a
// device unplugged and plugged in again between two looks.
std::unique_ptr<DeviceRemoval> watch_device_removal(const std::string& device);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MM_DEVICES_H_
