// The Linux back ends behind BindPlatformSendInput: a uinput virtual keyboard
// and the X server's XTEST extension, each a SendInput that reads Windows'
// INPUT records (InsertEach).
#ifndef TESSILO_SENDKEY_SEND_INPUT_LINUX_H_
#define TESSILO_SENDKEY_SEND_INPUT_LINUX_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sendKey/linux_keycode.h"
#include "sendKey/send_input.h"

namespace sendKey {

// SendInput on a uinput device: writes each key event to `fd`, which it owns,
// followed by EV_SYN / SYN_REPORT, so that readers of the device see it at once.
class UinputSendInput final : public SendInputFunction {
 public:
  explicit UinputSendInput(int fd) : fd_(fd) {}
  ~UinputSendInput() override;
  UinputSendInput(const UinputSendInput&) = delete;
  UinputSendInput& operator=(const UinputSendInput&) = delete;

  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override;
  bool HasKey(const Input& input) const override { return TranslateInput(input).has_value(); }

 private:
  bool Insert(LinuxKeyEvent event) const;
  bool Emit(std::uint16_t type, std::uint16_t code, std::int32_t value) const;

  int fd_;
};

inline constexpr const char* UINPUT_PATH = "/dev/uinput";
inline constexpr const char* VIRTUAL_KEYBOARD_NAME = "tessilo";

// Creates a virtual keyboard named "tessilo" on the uinput device at `path`
// that can send every key LinuxKeyCode knows. Throws std::runtime_error
// saying why it could not.
std::unique_ptr<UinputSendInput> OpenUinputKeyboard(const std::string& path = UINPUT_PATH);

// Connects to the X display named by DISPLAY and sends key events through
// XTEST, as X keycode = Linux key code + 8 (the evdev keymap). Throws
// std::runtime_error saying why it could not.
std::unique_ptr<SendInputFunction> OpenXTestKeyboard();

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_SEND_INPUT_LINUX_H_
