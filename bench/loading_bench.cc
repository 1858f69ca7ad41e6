// The handler's construction, which loads the mapping file into the command
// table, against a bare libyaml event parse of the same file: the floor of
// any loader built on libyaml.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_files.h"
#include "handling/midi_input_handler.h"
#include "tests/support/scratch_directory.h"

namespace tessilo::bench {
namespace {

// Reads the file as the loader does and parses it into events until the end
// of the stream; returns the count of events.
std::size_t ParseEvents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = std::move(content).str();
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw std::bad_alloc();
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::size_t events = 0;
  for (bool done = false; !done; ++events) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      yaml_parser_delete(&parser);
      throw std::runtime_error("libyaml: " + std::string(parser.problem));
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return events;
}

void BM_LoadHandler(benchmark::State& state) {
  tessilo::testing::TemporaryDirectory dir;
  const std::string path = (dir.path() / "mapping.yaml").string();
  WriteMapping(path, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MidiInputHandler handler("bench", path);
    benchmark::DoNotOptimize(handler.keystrokes);
  }
}

void BM_LibyamlParse(benchmark::State& state) {
  tessilo::testing::TemporaryDirectory dir;
  const std::string path = (dir.path() / "mapping.yaml").string();
  WriteMapping(path, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ParseEvents(path));
}

BENCHMARK(BM_LoadHandler)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyamlParse)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessilo::bench
