/*
 * Builds each file's whole text in memory from the requested count alone, so equal counts give
 * equal bytes, then writes it in one go, replacing what the path held.
 */
#include "bench_files.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

namespace tessilo::bench {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing here brings out a failed open or a full disk as an exception; the stream's destructor
  // would drop the error.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string WriteBindings(const std::filesystem::path& path, int names) {
  std::string text = "{\n  \"keybindings\": {\n";
  for (int i = 0; i < names; ++i) {
    // Codes run from 01 to 58 and then repeat: key87 gets 58, key88 gets 01 again. JSON allows no
    // comma after the last pair.
    text += fmt::format("    \"key{}\": \"{:02X}\"{}\n", i, i % 0x58 + 1, i + 1 < names ? "," : "");
  }
  text += "  }\n}\n";
  WriteText(path, text);
  return fmt::format("key{}", names / 2);
}

void WriteMapping(const std::filesystem::path& path, int commands) {
  std::string text = "# generated: note-on commands on channel 1\n";
  for (int i = 0; i + 1 < commands; ++i) {
    const int note = i % 128;
    // Entry 300 gets note 44, velocity 2; pairs repeat after 12,800 entries.
    const int velocity = i / 128 % 100;
    switch (i % 3) {
      case 0:
        text += fmt::format(
            "- name: Command {0}\n"
            "  description: Note {1} at velocity {2} types ctrl and a\n"
            "  status: noteon\n"
            "  channel: 1\n"
            "  data: {1} {2}\n"
            "  keys: ctrl a\n",
            i, note, velocity);
        break;
      case 1:
        text += fmt::format(
            "- {{name: Command {0}, description: Note {1} at velocity {2} types shift and b, "
            "status: noteon, channel: 1, data: {1} {2}, keys: shift b}}\n",
            i, note, velocity);
        break;
      default:
        text += fmt::format(
            "- [Command {0}, Note {1} at velocity {2} types alt and c, noteon, 1, {1} {2}, "
            "alt c]\n",
            i, note, velocity);
        break;
    }
  }
  // Only the data pair follows HIT_MESSAGE; a new status byte there needs the status and channel
  // changed here.
  text += fmt::format(
      "- {{name: Target, description: The note that the benchmarks send, status: noteon, "
      "channel: 1, data: {} {}, keys: []}}\n",
      HIT_MESSAGE[1], HIT_MESSAGE[2]);
  WriteText(path, text);
}

}  // namespace tessilo::bench
