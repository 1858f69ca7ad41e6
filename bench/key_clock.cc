// key_clock: a focused X window that notes when each key event reaches it,
// on CLOCK_MONOTONIC, the clock that latency_send stamps its messages with.
//
// Its WM_CLASS is "key_clock", "KeyClock", which a mapping's entries for
// one application can name. Prints "ready" once it has the focus. On SIGTERM
// or SIGINT it prints one line per key event received,
// "press|release <keycode> <ns>", and exits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/end_signal_pipe.h"

namespace {

// The read end of the end signals' pipe.
int signal_fd = -1;

std::int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

struct KeyEvent {
  bool press;
  unsigned keycode;
  std::int64_t time;
};

}  // namespace

int main() {
  signal_fd = tessilo::testing::end_signal_pipe();
  if (signal_fd < 0) return 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "key_clock: cannot open the X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  char instance[] = "key_clock";
  char app_class[] = "KeyClock";
  XClassHint hint{instance, app_class};
  XSetClassHint(display, window, &hint);
  XSelectInput(display, window,
               KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
  XMapRaised(display, window);

  std::vector<KeyEvent> events;
  events.reserve(1 << 18);  // a run of 40-key chords brings tens of thousands
  bool ready = false;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    // The events of one read arrived by the time taken just before it, and
    // get that time. Those that come while they are handled wait for the next
    // read and its own time: read now, they would get this earlier one.
    const std::int64_t arrived = Now();
    int queued = XEventsQueued(display, QueuedAfterFlush);
    if (queued == 0) {
      // Nothing in Xlib's queue nor in the connection's: wait for more.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
      if (fds[1].revents & POLLIN) break;
      continue;
    }
    for (; queued > 0; --queued) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        events.push_back({event.type == KeyPress, event.xkey.keycode, arrived});
      } else if (event.type == MapNotify) {
        // Without a window manager nobody else gives the window the focus.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
      } else if (event.type == FocusIn && !ready) {
        ready = true;
        std::printf("ready\n");
        std::fflush(stdout);
      }
    }
  }
  for (const KeyEvent& e : events) {
    std::printf("%s %u %lld\n", e.press ? "press" : "release", e.keycode,
                static_cast<long long>(e.time));
  }
  XCloseDisplay(display);
  return 0;
}
