#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sendKey/send_input-linux.h"

namespace sendKey {
namespace {

// The evdev keymap, which X servers on Linux use, numbers keys as the kernel
// does, plus 8.
constexpr int EVDEV_KEYCODE_OFFSET = 8;

// SendInput through XTEST on `display`, which it owns.
class XTestSendInput final : public SendInputFunction {
 public:
  explicit XTestSendInput(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
  }
  ~XTestSendInput() override { XCloseDisplay(display_); }
  XTestSendInput(const XTestSendInput&) = delete;
  XTestSendInput& operator=(const XTestSendInput&) = delete;

  std::uint32_t SendInput(std::uint32_t cInputs, Input* pInputs, std::int32_t cbSize) override {
    return InsertEach(cInputs, pInputs, cbSize,
                      [this](LinuxKeyEvent event) { return Insert(event); });
  }
  bool HasKey(const Input& input) const override { return TranslateInput(input).has_value(); }

 private:
  bool Insert(LinuxKeyEvent event) {
    const int keycode = event.code + EVDEV_KEYCODE_OFFSET;
    // A keycode outside the server's range would draw a BadValue error, which
    // Xlib's default handler answers by ending the process.
    if (keycode < min_keycode_ || keycode > max_keycode_) return false;
    const Bool is_press = event.state == KeyState::kPressed ? True : False;
    const Status sent =
        XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), is_press, CurrentTime);
    XFlush(display_);
    return sent != 0;
  }

  Display* display_;
  int min_keycode_ = 0;
  int max_keycode_ = 0;
};

}  // namespace

std::unique_ptr<SendInputFunction> OpenXTestKeyboard() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') throw std::runtime_error("DISPLAY is not set");
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    throw std::runtime_error(std::string("cannot open X display '") + name + "'");
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    throw std::runtime_error(std::string("X display '") + name + "' has no XTEST extension");
  }
  return std::make_unique<XTestSendInput>(display);
}

}  // namespace sendKey
