// floor_receiver: the least a MIDI-to-key program can do. It opens a virtual
// JACK MIDI input port through RtMidi, as tessilo does, and for every note on
// or note off sends one XTest key event from within the MIDI callback, with
// no lookup, no file and no logging. For every control change it presses the
// keys of its chord and releases them in the same order, all from within the
// callback and sent in one flush: no pause, since a pause there would hold up
// JACK's realtime thread.
//
// Usage: floor_receiver [--client NAME] [--keycode CODE] [--chord CODE[,CODE...]]
//   --client NAME   JACK client name (default "floor"); the port is
//                   "NAME:MIDI input"
//   --keycode CODE  X keycode to press and release (default 56, "b")
//   --chord CODES   X keycodes that a control change presses and releases
//                   (default none: control changes do nothing)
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
  std::vector<unsigned> chord;
};

// Note on with a velocity presses; note off and note on at velocity 0 release.
// A control change presses the chord's keys and releases them.
void OnMessage(double, std::vector<unsigned char>* message, void* data) {
  if (message->size() < 3) return;
  const unsigned char kind = (*message)[0] & 0xF0;
  const auto* target = static_cast<const Target*>(data);
  if (kind == 0xB0) {
    for (unsigned code : target->chord) XTestFakeKeyEvent(target->display, code, True, CurrentTime);
    for (unsigned code : target->chord)
      XTestFakeKeyEvent(target->display, code, False, CurrentTime);
    XFlush(target->display);
    return;
  }
  if (kind != 0x90 && kind != 0x80) return;
  const Bool press = kind == 0x90 && (*message)[2] != 0 ? True : False;
  XTestFakeKeyEvent(target->display, target->keycode, press, CurrentTime);
  XFlush(target->display);
}

// "67,68,69": the keycodes of a chord.
std::vector<unsigned> ParseCodes(const char* text) {
  std::vector<unsigned> codes;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    const unsigned long code = std::strtoul(at, &end, 10);
    if (end == at) break;
    codes.push_back(static_cast<unsigned>(code));
    at = *end == ',' ? end + 1 : end;
  }
  return codes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string client = "floor";
  unsigned keycode = 56;
  std::vector<unsigned> chord;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 < argc && std::strcmp(argv[i], "--client") == 0) {
      client = argv[i + 1];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--keycode") == 0) {
      keycode = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else if (i + 1 < argc && std::strcmp(argv[i], "--chord") == 0) {
      chord = ParseCodes(argv[i + 1]);
    } else {
      std::fprintf(stderr,
                   "usage: floor_receiver [--client NAME] [--keycode CODE] "
                   "[--chord CODE[,CODE...]]\n");
      return 2;
    }
  }
  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Target target{XOpenDisplay(nullptr), keycode, chord};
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
