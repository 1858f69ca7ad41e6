// Where a command's key steps go: the key sender, or a fake in tests.
#ifndef TESSILO_DISPATCHER_HANDLING_KEY_OUTPUT_H_
#define TESSILO_DISPATCHER_HANDLING_KEY_OUTPUT_H_

#include <stdexcept>
#include <string_view>

#include "sendKey/keybindings.h"

namespace sendKey {
class SendInputFunction;
}

namespace tessilo {

// Thrown by PressKey and ReleaseKey when the system refused the event of a
// key that the platform has: the key did not go down, or is still down.
class KeyRefused : public std::runtime_error {
 public:
  KeyRefused() : std::runtime_error("the system did not insert the key event") {}
};

// The three operations of a key step, named as the key sender names them.
// Each may throw; the handler's do_command contains the failure.
class KeyOutput {
 public:
  virtual ~KeyOutput() = default;
  // The scan code that the key bindings give `panel_key`.
  virtual sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) = 0;
  // The scan code that a release of `panel_key` sends: here the one that the
  // key bindings give it now; HeldKeys gives the one it went down as.
  virtual sendKey::ScanCode code_to_release(std::string_view panel_key) {
    return SetKeyboardConsts(panel_key);
  }
  // Injects the key-down or key-up of `hexKeyCode`, the scan code that
  // `panel_key` was given; KeyRefused when the system refused it.
  virtual void PressKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) = 0;
  virtual void ReleaseKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) = 0;
};

// The key sender itself: keybindings.json of the current directory read at
// every lookup, and the events injected through `send_input` or, without one,
// through the binding that sendKey::Load() made.
class SendKeyOutput : public KeyOutput {
 public:
  SendKeyOutput() = default;
  explicit SendKeyOutput(sendKey::SendInputFunction& send_input) : send_input_(&send_input) {}

  sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) override;
  void PressKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) override;
  void ReleaseKey(std::string_view panel_key, sendKey::ScanCode hexKeyCode) override;

 private:
  sendKey::SendInputFunction* send_input_ = nullptr;
};

// The one SendKeyOutput of the program, through the binding of sendKey::Load().
KeyOutput& send_key_output();

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_KEY_OUTPUT_H_
