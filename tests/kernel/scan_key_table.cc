// scan_key_table: prints the table by which tessilo translates scan codes to
// Linux key codes, for the tests that check every row on a real uinput
// device. One line per key, "SCAN CODE": SCAN as keybindings.json writes it
// (1E, E048 for an extended key), CODE the Linux key code in decimal.
#include <cstdio>

#include "sendKey/linux_keycode.h"

int main() {
  for (const sendKey::ScanKey& key : sendKey::ScanKeyTable()) {
    const char* prefix = key.extent == sendKey::ScanExtent::kExtended ? "E0" : "";
    std::printf("%s%02X %u\n", prefix, unsigned{key.scan}, unsigned{key.code});
  }
  return 0;
}
