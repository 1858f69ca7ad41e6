// The handler's construction, which loads the mapping file into the command
// table, against yaml-cpp's bare YAML::LoadFile of the same file.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "bench_files.h"
#include "dispatcher/midi_input_handler.h"
#include "sendKey/test_directory.h"

namespace tessilo::bench {
namespace {

void BM_LoadHandler(benchmark::State& state) {
  sendKey::TemporaryDirectory dir;
  const std::string path = (dir.path() / "mapping.yaml").string();
  WriteMapping(path, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MidiInputHandler handler("bench", path);
    benchmark::DoNotOptimize(handler.keystrokes);
  }
}

void BM_YamlLoadFile(benchmark::State& state) {
  sendKey::TemporaryDirectory dir;
  const std::string path = (dir.path() / "mapping.yaml").string();
  WriteMapping(path, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    YAML::Node document = YAML::LoadFile(path);
    benchmark::DoNotOptimize(document);
  }
}

BENCHMARK(BM_LoadHandler)->ArgName("entries")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlLoadFile)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessilo::bench
