#include "sendKey/send_input-linux.h"

#include <stdexcept>
#include <utility>

#include "sendKey/send_input.h"

namespace sendKey {

LinuxSendInput::LinuxSendInput(std::unique_ptr<KeyboardDevice> device)
    : device_(std::move(device)) {}

std::uint32_t LinuxSendInput::SendInput(std::uint32_t cInputs, Input* pInputs,
                                        std::int32_t cbSize) {
  if (cbSize != static_cast<std::int32_t>(sizeof(Input)) || pInputs == nullptr) return 0;
  std::uint32_t inserted = 0;
  for (std::uint32_t i = 0; i < cInputs; ++i) {
    const auto event = TranslateInput(pInputs[i]);
    if (event && device_->Insert(*event)) ++inserted;
  }
  return inserted;
}

bool LinuxSendInput::HasKey(const Input& input) const { return TranslateInput(input).has_value(); }

BindingTime PlatformBindingTime() { return BindingTime::kWhenNeeded; }

// uinput reaches X11, Wayland and the console alike, so it comes first; XTEST
// serves X sessions where /dev/uinput is closed to the user.
std::unique_ptr<SendInputFunction> BindPlatformSendInput() {
  std::string uinput_failure;
  try {
    return std::make_unique<LinuxSendInput>(OpenUinputKeyboard());
  } catch (const std::runtime_error& error) {
    uinput_failure = error.what();
  }
  std::string xtest_failure;
  try {
    return std::make_unique<LinuxSendInput>(OpenXTestKeyboard());
  } catch (const std::runtime_error& error) {
    xtest_failure = error.what();
  }
  throw std::runtime_error("cannot send keys: uinput: " + uinput_failure +
                           "; XTEST: " + xtest_failure);
}

}  // namespace sendKey
