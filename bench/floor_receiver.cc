// floor_receiver: the least a MIDI-to-key program can do. It opens a virtual
// JACK MIDI input port through RtMidi, as tessilo does, and for every note on
// or note off sends one XTest key event from within the MIDI callback, with
// no lookup, no file and no logging.
//
// Usage: floor_receiver [--client NAME] [--keycode CODE]
//   --client NAME   JACK client name (default "floor"); the port is
//                   "NAME:MIDI input"
//   --keycode CODE  X keycode to press and release (default 56, "b")
// Prints "ready" when the port is open; ends on SIGTERM or SIGINT.
#include <RtMidi.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Target {
  Display* display;
  unsigned keycode;
};

// Note on with a velocity presses; note off and note on at velocity 0 release.
void OnMessage(double, std::vector<unsigned char>* message, void* data) {
  if (message->size() < 3) return;
  const unsigned char kind = (*message)[0] & 0xF0;
  if (kind != 0x90 && kind != 0x80) return;
  const Bool press = kind == 0x90 && (*message)[2] != 0 ? True : False;
  const auto* target = static_cast<const Target*>(data);
  XTestFakeKeyEvent(target->display, target->keycode, press, CurrentTime);
  XFlush(target->display);
}

}  // namespace

int main(int argc, char** argv) {
  std::string client = "floor";
  unsigned keycode = 56;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--client") == 0) {
      client = argv[i + 1];
    } else if (std::strcmp(argv[i], "--keycode") == 0) {
      keycode = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: floor_receiver [--client NAME] [--keycode CODE]\n");
      return 2;
    }
  }
  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Target target{XOpenDisplay(nullptr), keycode};
  if (target.display == nullptr) {
    std::fprintf(stderr, "floor_receiver: cannot open the X display\n");
    return 1;
  }
  try {
    RtMidiIn in(RtMidi::UNIX_JACK, client);
    in.setCallback(OnMessage, &target);
    in.openVirtualPort("MIDI input");
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    in.closePort();
  } catch (const RtMidiError& error) {
    std::fprintf(stderr, "floor_receiver: %s\n", error.getMessage().c_str());
    return 1;
  }
  XCloseDisplay(target.display);
  return 0;
}
