// The platform layer behind PressKey and ReleaseKey: whatever takes Windows
// INPUT records. On Windows that is user32's SendInput itself; on Linux it is
// a uinput virtual keyboard or the X server's XTEST extension, which read the
// key from wScan and the extended-key flag as Windows does.
#ifndef TESSILO_SENDKEY_SEND_INPUT_H_
#define TESSILO_SENDKEY_SEND_INPUT_H_

#include <cstdint>
#include <memory>

#include "sendKey/send_key.h"

namespace sendKey {

class SendInputFunction {
 public:
  virtual ~SendInputFunction() = default;
  // As user32's SendInput: inserts `cInputs` records, returns how many were
  // inserted; a `cbSize` other than sizeof(Input) inserts nothing.
  virtual std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) = 0;
  // Whether the platform has a key for the record at all, so that a record
  // that SendInput did not insert is told apart from one that it refused.
  // Windows has one for every scan code.
  virtual bool HasKey(const Input&) const { return true; }
};

// Binds this platform's SendInput. Throws std::runtime_error naming what was
// tried and why it failed.
std::unique_ptr<SendInputFunction> BindPlatformSendInput();

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_SEND_INPUT_H_
