#include "mapping_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_error.h"
#include "scratch_directory.h"

namespace tessilo {
namespace {

// What ConfigError says about reading `filename`; empty when it reads.
std::string error_reading(const std::string& filename) {
  try {
    read_mapping_file(filename);
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "";
}

TEST(MappingFile, MissingPathAndUnreadablePaths) {
  testing::ScratchDirectory dir;
  EXPECT_EQ(error_reading("no/such/mapping.yaml"), "Config file not found: no/such/mapping.yaml");
  std::filesystem::create_directory("a-directory");
  EXPECT_EQ(error_reading("a-directory"),
            "Could not read config file a-directory: it is a directory");
}

}  // namespace
}  // namespace tessilo
