// keybindings.json of arbitrary bytes, looked up with a few key names. Every
// problem must end as a KeyBindingError.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "sendKey/keybindings.h"
#include "tests/support/scratch_directory.h"

namespace {

// The file is read from the current directory, which stays this temporary
// one for the whole run.
struct Setup {
  tessilo::testing::TemporaryDirectory directory;
  tessilo::testing::CurrentDirectory current{directory.path()};
};

// Names as the seed files bind them, a name that no file binds, an empty name
// and one with a character that JSON has to escape.
constexpr std::array<std::string_view, 6> KEY_NAMES = {"a",         "shift", "up",
                                                       "nosuchkey", "",      "q\"uote"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  {
    std::ofstream out("keybindings.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (std::string_view name : KEY_NAMES) {
    try {
      static_cast<void>(sendKey::SetKeyboardConsts(name));
    } catch (const sendKey::KeyBindingError&) {
    }
  }
  return 0;
}
