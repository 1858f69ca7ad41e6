#include "key_output.h"

#include "send_key.h"

namespace tessilo {
namespace {

class SendKeyOutput : public KeyOutput {
 public:
  sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) override {
    return sendKey::SetKeyboardConsts(panel_key);
  }
  void PressKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    sendKey::PressKey(hexKeyCode);
  }
  void ReleaseKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    sendKey::ReleaseKey(hexKeyCode);
  }
};

}  // namespace

KeyOutput& send_key_output() {
  static SendKeyOutput output;
  return output;
}

}  // namespace tessilo
