#include "sendKey/send_input-linux.h"

#include <stdexcept>

#include "sendKey/send_input.h"

namespace sendKey {

BindingTime PlatformBindingTime() { return BindingTime::kWhenNeeded; }

// uinput reaches X11, Wayland and the console alike, so it comes first; XTEST
// serves X sessions where /dev/uinput is closed to the user.
std::unique_ptr<SendInputFunction> BindPlatformSendInput() {
  std::string uinput_failure;
  try {
    return OpenUinputKeyboard();
  } catch (const std::runtime_error& error) {
    uinput_failure = error.what();
  }
  std::string xtest_failure;
  try {
    return OpenXTestKeyboard();
  } catch (const std::runtime_error& error) {
    xtest_failure = error.what();
  }
  throw std::runtime_error("cannot send keys: uinput: " + uinput_failure +
                           "; XTEST: " + xtest_failure);
}

}  // namespace sendKey
