/*
 * Asks a MIDI input's driver for its device interface path and watches for that path's removal
 * through cfgmgr32. A watch registers a callback with itself as the context; the callback runs on
 * a system thread, compares the removed interface's path with its own and sets an atomic flag that
 * removed() reads. The library's functions are looked up at run time, and a missing function or a
 * failed registration gives a null watch instead of an error.
 */
#include "midi/mm_devices-win32.h"

#include <mmsystem.h>
// mmsystem.h first
#include <mmddk.h>

#include <atomic>
#include <cwchar>

#include "text/text.h"
#include "text/wide_text.h"

namespace tessilo {
namespace {

class ConfigManagerRemoval : public DeviceRemoval {
 public:
  ConfigManagerRemoval(const ConfigManager& manager, std::string device)
      : manager_(manager), device_(ascii_lower(device)) {}
  ~ConfigManagerRemoval() override {
    // Returns once no callback runs any more.
    if (notification_) manager_.unregister_notification(notification_);
  }
  // The registration holds this object's address as its context, and a copy would unregister the
  // same notification a second time.
  ConfigManagerRemoval(const ConfigManagerRemoval&) = delete;
  ConfigManagerRemoval& operator=(const ConfigManagerRemoval&) = delete;

  bool start() {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    return manager_.register_notification(&filter, this, on_event, &notification_) == CR_SUCCESS;
  }

  bool removed() const override { return removed_.load(); }

 private:
  // A thread of the system's pool.
  static DWORD CALLBACK on_event(HCMNOTIFICATION /*notification*/, PVOID context,
                                 CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                                 DWORD /*size*/) {
    auto* watch = static_cast<ConfigManagerRemoval*>(context);
    // Arrivals come here too, and u.DeviceInterface is the union's valid member only for this
    // filter type, so both are checked before the path is read. device_ does not change after the
    // constructor, so it needs no lock.
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL && data &&
        data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE &&
        ascii_lower(utf8_from_wide(data->u.DeviceInterface.SymbolicLink)) == watch->device_) {
      watch->removed_.store(true);
    }
    return ERROR_SUCCESS;
  }

  ConfigManager manager_;
  std::string device_;  // in lower case
  HCMNOTIFICATION notification_ = nullptr;
  // Never reset: a device that comes back still counts as removed.
  std::atomic<bool> removed_{false};
};

// Through a generic function pointer, which GCC accepts without a
// cast-function-type warning.
template <typename Function>
Function bound(HMODULE module, const char* name) {
  // A library that failed to load gives null, just as a missing export does.
  const FARPROC address = module ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

std::string mm_input_device(unsigned index) {
  // The device number stands for a handle in these two driver messages.
  const auto device = reinterpret_cast<HMIDIIN>(static_cast<UINT_PTR>(index));
  ULONG bytes = 0;
  if (midiInMessage(device, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0) !=
          MMSYSERR_NOERROR ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  // The driver counts bytes, the string wide characters: 200 bytes make 100 characters.
  std::wstring path(bytes / sizeof(wchar_t), L'\0');
  if (midiInMessage(device, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(path.data()),
                    bytes) != MMSYSERR_NOERROR) {
    return {};
  }
  // Cuts at the terminator; nulls left at the end would keep the path from ever equalling a
  // symbolic link's text.
  path.resize(std::wcslen(path.c_str()));
  return utf8_from_wide(path);
}

ConfigManager bind_config_manager() {
  static const ConfigManager manager = [] {
    const HMODULE cfgmgr32 = LoadLibraryW(L"cfgmgr32.dll");
    ConfigManager bound_manager;
    bound_manager.register_notification =
        bound<ConfigManager::Register>(cfgmgr32, "CM_Register_Notification");
    bound_manager.unregister_notification =
        bound<ConfigManager::Unregister>(cfgmgr32, "CM_Unregister_Notification");
    // Both or neither: a registration that could not be undone would leave the callback with the
    // address of a destroyed watch.
    if (!bound_manager.register_notification || !bound_manager.unregister_notification) {
      return ConfigManager{};
    }
    return bound_manager;
  }();
  return manager;
}

std::unique_ptr<DeviceRemoval> watch_device_removal(const ConfigManager& manager,
                                                    const std::string& device) {
  if (device.empty() || !manager.register_notification || !manager.unregister_notification) {
    return nullptr;
  }
  auto watch = std::make_unique<ConfigManagerRemoval>(manager, device);
  if (!watch->start()) return nullptr;
  return watch;
}

std::unique_ptr<DeviceRemoval> watch_device_removal(const std::string& device) {
  return watch_device_removal(bind_config_manager(), device);
}

}  // namespace tessilo
