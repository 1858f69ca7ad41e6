// The key step's lookup, SetKeyboardConsts, against a bare open, read and
// close of the same keybindings.json: for examples/keybindings.json and for
// generated files of 10 to 10,000 names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "bench_files.h"
#include "sendKey/keybindings.h"
#include "tests/support/scratch_directory.h"

namespace tessilo::bench {
namespace {

// The floor of a key step: what any program pays to see the file's bytes.
void BareRead(benchmark::State& state) {
  static std::array<char, 1 << 16> buffer;
  for (auto _ : state) {
    const int fd = ::open("keybindings.json", O_RDONLY);
    std::size_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(got);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}

void KeyStep(benchmark::State& state, const std::string& name) {
  for (auto _ : state) benchmark::DoNotOptimize(sendKey::SetKeyboardConsts(name));
}

void BM_KeyStepExample(benchmark::State& state) {
  tessilo::testing::CurrentDirectory cwd(TESSILO_EXAMPLES_DIR);
  KeyStep(state, "a");
}

void BM_BareReadExample(benchmark::State& state) {
  tessilo::testing::CurrentDirectory cwd(TESSILO_EXAMPLES_DIR);
  BareRead(state);
}

void BM_KeyStep(benchmark::State& state) {
  tessilo::testing::TemporaryDirectory dir;
  const std::string name = WriteBindings(dir.path() / "keybindings.json", state.range(0));
  tessilo::testing::CurrentDirectory cwd(dir.path());
  KeyStep(state, name);
}

void BM_BareRead(benchmark::State& state) {
  tessilo::testing::TemporaryDirectory dir;
  WriteBindings(dir.path() / "keybindings.json", state.range(0));
  tessilo::testing::CurrentDirectory cwd(dir.path());
  BareRead(state);
}

BENCHMARK(BM_KeyStepExample);
BENCHMARK(BM_BareReadExample);
BENCHMARK(BM_KeyStep)->ArgName("names")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BareRead)->ArgName("names")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace tessilo::bench
