/*
 * Passes key steps on to the sendKey functions, with the SendInputFunction if one was given, and
 * turns a false result of a press or release into KeyRefused, since neither method returns
 * anything.
 */
#include "handling/key_output.h"

#include "sendKey/send_key.h"

namespace tessilo {

sendKey::ScanCode SendKeyOutput::SetKeyboardConsts(std::string_view panel_key) {
  return sendKey::SetKeyboardConsts(panel_key);
}

void SendKeyOutput::PressKey(std::string_view, sendKey::ScanCode hexKeyCode) {
  const bool pressed =
      send_input_ ? sendKey::PressKey(hexKeyCode, *send_input_) : sendKey::PressKey(hexKeyCode);
  if (!pressed) throw KeyRefused();
}

void SendKeyOutput::ReleaseKey(std::string_view, sendKey::ScanCode hexKeyCode) {
  const bool released =
      send_input_ ? sendKey::ReleaseKey(hexKeyCode, *send_input_) : sendKey::ReleaseKey(hexKeyCode);
  if (!released) throw KeyRefused();
}

KeyOutput& send_key_output() {
  // Built on the first call and shared by later ones.
  static SendKeyOutput output;
  return output;
}

}  // namespace tessilo
