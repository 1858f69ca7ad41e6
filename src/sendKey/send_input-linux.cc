#include <stdexcept>

#include "sendKey/send_input.h"

namespace sendKey {

std::unique_ptr<SendInputFunction> BindPlatformSendInput() {
  throw std::runtime_error("key injection is not available on this system yet");
}

}  // namespace sendKey
