#include "key_output.h"

#include "send_key.h"

namespace tessilo {

sendKey::ScanCode SendKeyOutput::SetKeyboardConsts(std::string_view panel_key) {
  return sendKey::SetKeyboardConsts(panel_key);
}

void SendKeyOutput::PressKey(std::string_view, sendKey::ScanCode hexKeyCode) {
  if (send_input_) {
    sendKey::PressKey(hexKeyCode, *send_input_);
  } else {
    sendKey::PressKey(hexKeyCode);
  }
}

void SendKeyOutput::ReleaseKey(std::string_view, sendKey::ScanCode hexKeyCode) {
  if (send_input_) {
    sendKey::ReleaseKey(hexKeyCode, *send_input_);
  } else {
    sendKey::ReleaseKey(hexKeyCode);
  }
}

KeyOutput& send_key_output() {
  static SendKeyOutput output;
  return output;
}

}  // namespace tessilo
