// The system's side of watch_device_removal() (mm_devices.h), open to tests:
// the configuration manager's notifications. CM_Register_Notification is
// bound at run time, since Wine's cfgmgr32 lacks it and mingw-w64 declares
// only its types.
#ifndef TESSILO_DISPATCHER_MIDI_MM_DEVICES_WIN32_H_
#define TESSILO_DISPATCHER_MIDI_MM_DEVICES_WIN32_H_

#include <windows.h>
// windows.h first
#include <cfgmgr32.h>

#include <memory>
#include <string>

#include "midi/mm_devices.h"

namespace tessilo {

// The two functions of cfgmgr32.dll; both null where it lacks them.
struct ConfigManager {
  using Register = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER filter, PVOID context,
                                      PCM_NOTIFY_CALLBACK callback, PHCMNOTIFICATION notification);
  using Unregister = CONFIGRET(WINAPI*)(HCMNOTIFICATION notification);
  Register register_notification = nullptr;
  Unregister unregister_notification = nullptr;
};

// The system's configuration manager; loaded once, for the life of the
// process.
ConfigManager bind_config_manager();

// watch_device_removal() through `manager`: told of the removal of every
// device interface, it compares each with `device` (without regard to the
// case of ASCII letters, as Windows compares device paths).
std::unique_ptr<DeviceRemoval> watch_device_removal(const ConfigManager& manager,
                                                    const std::string& device);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MIDI_MM_DEVICES_WIN32_H_
