// Generated input files for the benchmarks: key bindings files and mapping
// files of a chosen size.
#ifndef TESSILO_BENCH_BENCH_FILES_H_
#define TESSILO_BENCH_BENCH_FILES_H_

#include <filesystem>
#include <string>

namespace tessilo::bench {

// Writes a keybindings.json at `path` that binds `names` key names, "key0" to
// "key<names-1>", to base-16 scan codes, laid out as examples/keybindings.json
// is. Returns the name in the middle of the file.
std::string WriteBindings(const std::filesystem::path& path, int names);

// The message that the last command of a generated mapping matches: note on,
// channel 1, note 60, velocity 100.
inline constexpr unsigned char HIT_MESSAGE[] = {0x90, 60, 100};

// Writes a mapping file at `path` with `commands` note-on entries on channel 1
// (commands >= 1), in turn as block mappings, flow mappings and sequences,
// each with all six members. Every entry but the last has a data pair whose
// second number is below 100 and two keys; the last one matches HIT_MESSAGE
// and has no keys, so running it injects nothing.
void WriteMapping(const std::filesystem::path& path, int commands);

}  // namespace tessilo::bench

#endif  // TESSILO_BENCH_BENCH_FILES_H_
