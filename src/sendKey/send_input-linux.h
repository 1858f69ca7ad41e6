// The Linux back ends behind BindPlatformSendInput: a uinput virtual keyboard
// and the X server's XTEST extension, both fed through one SendInput that
// reads Windows' INPUT records.
#ifndef TESSILO_SENDKEY_SEND_INPUT_LINUX_H_
#define TESSILO_SENDKEY_SEND_INPUT_LINUX_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sendKey/linux_keycode.h"
#include "sendKey/send_input.h"

namespace sendKey {

// Somewhere key events can be inserted.
class KeyboardDevice {
 public:
  virtual ~KeyboardDevice() = default;
  // Inserts one event and delivers it at once; false when the system refused
  // it.
  virtual bool Insert(LinuxKeyEvent event) = 0;
};

// SendInput over a KeyboardDevice: each record is translated (TranslateInput)
// and inserted on its own. A record without a Linux key is skipped without an
// error; the result counts the records inserted, 0 for a cbSize other than
// sizeof(Input).
class LinuxSendInput : public SendInputFunction {
 public:
  explicit LinuxSendInput(std::unique_ptr<KeyboardDevice> device);
  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override;
  bool HasKey(const Input& input) const override;

 private:
  std::unique_ptr<KeyboardDevice> device_;
};

// The uinput device's side of a virtual keyboard: writes one input_event.
class UinputEventWriter {
 public:
  virtual ~UinputEventWriter() = default;
  virtual bool Emit(std::uint16_t type, std::uint16_t code, std::int32_t value) = 0;
};

// A virtual keyboard on uinput: every key event is followed by EV_SYN /
// SYN_REPORT, so that readers of the device see it at once.
class UinputKeyboard : public KeyboardDevice {
 public:
  explicit UinputKeyboard(std::unique_ptr<UinputEventWriter> writer);
  bool Insert(LinuxKeyEvent event) override;

 private:
  std::unique_ptr<UinputEventWriter> writer_;
};

inline constexpr const char* UINPUT_PATH = "/dev/uinput";
inline constexpr const char* VIRTUAL_KEYBOARD_NAME = "tessilo";

// Creates a virtual keyboard named "tessilo" on the uinput device at `path`
// that can send every key LinuxKeyCode knows. Throws std::runtime_error
// saying why it could not.
std::unique_ptr<KeyboardDevice> OpenUinputKeyboard(const std::string& path = UINPUT_PATH);

// Connects to the X display named by DISPLAY and sends key events through
// XTEST, as X keycode = Linux key code + 8 (the evdev keymap). Throws
// std::runtime_error saying why it could not.
std::unique_ptr<KeyboardDevice> OpenXTestKeyboard();

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_SEND_INPUT_LINUX_H_
