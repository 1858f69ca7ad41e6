// Mapping files of arbitrary bytes through the loader. Every problem must end
// as a ConfigError; anything else that leaves load_commands is a finding.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "console/log.h"
#include "mapping/command_table.h"
#include "tests/support/scratch_directory.h"

namespace {

struct Setup {
  Setup() : mapping((directory.path() / "mapping.yaml").string()) {
    // At DEBUG level every command and every rejected entry is formatted, as
    // with --verbose; the lines themselves are dropped.
    tessilo::logger().set_threshold(tessilo::LogLevel::kDebug);
    tessilo::logger().set_writer([](std::string_view) {});
  }
  tessilo::testing::TemporaryDirectory directory;
  std::string mapping;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  {
    std::ofstream out(setup.mapping, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tessilo::EntryIndex table;
  try {
    tessilo::load_commands(setup.mapping, table);
  } catch (const tessilo::ConfigError&) {
  }
  return 0;
}
