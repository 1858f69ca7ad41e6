// Arbitrary MIDI messages through the handler's call operation, against a
// fixed mapping, with the key events recorded instead of injected.
//
// Input: a series of messages, each a length byte (its value modulo 5 gives 0
// to 4 bytes, so empty messages, a control change without its value byte and
// bytes past the third all occur), a delta-time byte, then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "console/log.h"
#include "handling/midi_input_handler.h"
#include "sendKey/send_input.h"
#include "tests/support/recording_send_input.h"
#include "tests/support/scratch_directory.h"

namespace {

// One command of each kind that the lookup treats apart; "nosuchkey" has no
// binding, so its key steps fail and are logged.
constexpr char MAPPING[] = R"(
- {name: note, status: noteon, channel: 1, data: 60, keys: a}
- {name: pair, status: noteon, channel: 1, data: '61 100', keys: b}
- {name: cc, status: controllerchange, channel: 16, data: 14 65, keys: shift b}
- {name: unbound, channel: 16, data: 15 63, keys: a nosuchkey b}
- {name: bend, status: pitchbend, channel: 2, data: 0 64, keys: up}
- {name: poly, status: polypressure, channel: 3, data: 60 10, keys: c}
- {name: clock, status: 248, data: '1 2', keys: c}
- {name: nochannel, status: noteon, data: 63, keys: a}
- [seq, a sequence entry, NoteOff, 1, 62, c]
)";

constexpr char BINDINGS[] =
    R"({"keybindings": {"a": "1E", "b": "30", "c": "2E", "shift": "2A", "up": "E048"}})";

struct Setup {
  Setup() {
    std::ofstream("keybindings.json") << BINDINGS;
    std::ofstream("mapping.yaml") << MAPPING;
    tessilo::logger().set_threshold(tessilo::LogLevel::kDebug);
    tessilo::logger().set_writer([](std::string_view) {});
    handler = std::make_unique<tessilo::MidiInputHandler>("fuzz port", "mapping.yaml", &recorder);
  }
  tessilo::testing::TemporaryDirectory directory;
  tessilo::testing::CurrentDirectory current{directory.path()};
  // The key sender's seam, with its events recorded instead of injected.
  sendKey::RecordingSendInput recorder;
  std::unique_ptr<tessilo::MidiInputHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  setup.recorder.Clear();
  std::span<const std::uint8_t> input(data, size);
  while (input.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(input[0] % 5, input.size() - 2);
    const double deltatime = input[1] / 64.0;
    (*setup.handler)(input.subspan(2, length), deltatime);
    input = input.subspan(2 + length);
  }
  // Every key step is one record of the whole size, as SendInput takes it.
  for (const auto& call : setup.recorder.calls()) {
    if (call.cInputs != 1 || call.cbSize != static_cast<std::int32_t>(sizeof(sendKey::Input))) {
      std::abort();
    }
  }
  return 0;
}
