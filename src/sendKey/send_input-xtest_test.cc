#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "sendKey/send_input-linux.h"
#include "sendKey/send_key.h"

// Last: Xlib defines macros such as None and Bool that clash with other headers.
#include <X11/Xlib.h>

namespace sendKey {
namespace {

struct KeyEvent {
  int type;
  unsigned keycode;
  bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << (event.type == KeyPress ? "KeyPress " : "KeyRelease ") << event.keycode;
}

// A mapped window that holds the keyboard focus and collects the key events
// it receives, on a connection of its own.
class FocusedWindow {
 public:
  FocusedWindow() {
    // Xvfb now and then resets a connection that comes right after another
    // client's has closed (a few in a hundred when clients connect back to
    // back, none 50 ms apart), as the connection of the test before this one
    // just did: connect again.
    for (int attempt = 0; attempt < 20 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) usleep(50000);
    }
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    WaitFor(MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    focused_ = WaitFor(FocusIn);
  }
  ~FocusedWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool focused() const { return focused_; }

  // The key events received until `count` have come or ten seconds passed.
  std::vector<KeyEvent> KeyEvents(std::size_t count) {
    std::vector<KeyEvent> keys;
    XEvent event;
    while (keys.size() < count && NextEvent(event)) {
      if (event.type == KeyPress || event.type == KeyRelease) {
        keys.push_back({event.type, event.xkey.keycode});
      }
    }
    return keys;
  }

 private:
  bool WaitFor(int type) {
    XEvent event;
    while (NextEvent(event)) {
      if (event.type == type) return true;
    }
    return false;
  }

  // A sanitized build on a loaded machine can take seconds to see an event
  // that the server sent at once.
  bool NextEvent(XEvent& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (XPending(display_) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
    XNextEvent(display_, &event);
    return true;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  bool focused_ = false;
};

// Runs against the X server of DISPLAY (Xvfb in the test scripts).
TEST(XTestSendInputTest, KeysArriveAsTheirEvdevKeycodes) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "DISPLAY is not set";

  FocusedWindow window;
  ASSERT_TRUE(window.focused());
  const auto send_input = OpenXTestKeyboard();

  PressKey(0x1E, *send_input);  // A
  ReleaseKey(0x1E, *send_input);
  PressKey(0xE048, *send_input);  // Up
  ReleaseKey(0xE048, *send_input);
  PressKey(0x48, *send_input);  // keypad 8
  ReleaseKey(0x48, *send_input);
  PressKey(0xE02A, *send_input);  // no key: nothing arrives before Menu
  PressKey(0xE05D, *send_input);  // Menu
  ReleaseKey(0xE05D, *send_input);

  const std::vector<KeyEvent> expected = {
      {KeyPress, 38}, {KeyRelease, 38}, {KeyPress, 111}, {KeyRelease, 111},
      {KeyPress, 80}, {KeyRelease, 80}, {KeyPress, 135}, {KeyRelease, 135},
  };
  EXPECT_EQ(window.KeyEvents(expected.size()), expected);
}

// Without a writable /dev/uinput, the platform binding is XTEST on DISPLAY.
TEST(XTestSendInputTest, PlatformBindingFallsBackToXTest) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "DISPLAY is not set";
  if (access(UINPUT_PATH, W_OK) == 0) GTEST_SKIP() << UINPUT_PATH << " is writable here";

  FocusedWindow window;
  ASSERT_TRUE(window.focused());
  const auto send_input = BindPlatformSendInput();
  PressKey(0xE050, *send_input);  // Down
  ReleaseKey(0xE050, *send_input);
  const std::vector<KeyEvent> expected = {{KeyPress, 116}, {KeyRelease, 116}};
  EXPECT_EQ(window.KeyEvents(expected.size()), expected);
}

}  // namespace
}  // namespace sendKey
