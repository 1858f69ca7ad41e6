#include <cstddef>
#include <stdexcept>
#include <string>

#include "sendKey/send_input.h"
#include "sendKey/send_key.h"
#include "text/wide_text.h"

// Last: windows.h defines INPUT_KEYBOARD and the KEYEVENTF_ names as macros,
// which would rewrite the declarations of send_key.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace sendKey {
namespace {

// The records are handed to user32 as they are, so they must be its own.
static_assert(sizeof(Input) == sizeof(INPUT));
static_assert(offsetof(Input, ii) == offsetof(INPUT, ki));
static_assert(sizeof(KeyBdInput) == sizeof(KEYBDINPUT));
static_assert(offsetof(KeyBdInput, wScan) == offsetof(KEYBDINPUT, wScan));
static_assert(offsetof(KeyBdInput, dwFlags) == offsetof(KEYBDINPUT, dwFlags));
static_assert(offsetof(KeyBdInput, time) == offsetof(KEYBDINPUT, time));
static_assert(offsetof(KeyBdInput, dwExtraInfo) == offsetof(KEYBDINPUT, dwExtraInfo));
static_assert(sizeof(MouseInput) == sizeof(MOUSEINPUT));
static_assert(sizeof(HardwareInput) == sizeof(HARDWAREINPUT));

using SendInputPointer = UINT(WINAPI*)(UINT, LPINPUT, int);

// The system's description of a Windows error code, in UTF-8.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = tessilo::utf8_from_wide(std::wstring_view(buffer, length));
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "unknown error";
  return text + " (error " + std::to_string(code) + ")";
}

class User32SendInput : public SendInputFunction {
 public:
  explicit User32SendInput(SendInputPointer send_input) : send_input_(send_input) {}

  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override {
    return send_input_(cInputs, reinterpret_cast<LPINPUT>(pInputs), cbSize);
  }

 private:
  SendInputPointer send_input_;
};

}  // namespace

BindingTime PlatformBindingTime() { return BindingTime::kAtStart; }

std::unique_ptr<SendInputFunction> BindPlatformSendInput() {
  // user32 stays loaded for the life of the process.
  const HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) {
    throw std::runtime_error("cannot load user32.dll: " + ErrorText(GetLastError()));
  }
  const FARPROC address = GetProcAddress(user32, "SendInput");
  if (address == nullptr) {
    throw std::runtime_error("user32.dll has no SendInput: " + ErrorText(GetLastError()));
  }
  // Through a generic function pointer, which GCC accepts without a
  // cast-function-type warning.
  const auto send_input = reinterpret_cast<SendInputPointer>(reinterpret_cast<void (*)()>(address));
  return std::make_unique<User32SendInput>(send_input);
}

}  // namespace sendKey
