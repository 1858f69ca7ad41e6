// The system's side of open_keyboard_layout() on Windows (keyboard_layout.h),
// open to tests: the few calls of user32 that a layout is read through.
#ifndef TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_WIN32_H_
#define TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_WIN32_H_

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/keyboard_layout.h"

namespace tessilo {

class LayoutSystem {
 public:
  virtual ~LayoutSystem() = default;

  // The layouts that the user has (GetKeyboardLayoutList).
  virtual std::vector<HKL> installed() = 0;
  // The layout of a layout identifier such as L"0000040C", loaded without
  // activating it (LoadKeyboardLayoutW, KLF_NOTELLSHELL); null when it fails.
  virtual HKL load(const std::wstring& identifier) = 0;
  virtual void unload(HKL layout) = 0;
  // The layout of the foreground window's thread, else the calling thread's.
  virtual HKL in_use() = 0;
  // MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, layout).
  virtual UINT virtual_key(UINT scan, HKL layout) = 0;
  // ToUnicodeEx with the keyboard state `keys` (256 bytes, 0x80: down), no
  // menu active: the count of UTF-16 units written to `out`, -1 for a dead
  // key (its spacing accent in `out[0]`; the dead-key state is then set).
  virtual int to_unicode(UINT virtual_key, UINT scan, const BYTE* keys, wchar_t* out, int size,
                         HKL layout) = 0;
};

// user32's calls.
LayoutSystem& user32_layouts();

// open_keyboard_layout() through `system`. A layout loaded by identifier
// that the user did not have is unloaded when the returned layout goes; the
// layout must not outlive `system`.
std::unique_ptr<KeyboardLayout> open_windows_layout(LayoutSystem& system,
                                                    const std::optional<std::string>& name);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_LAYOUT_KEYBOARD_LAYOUT_WIN32_H_
