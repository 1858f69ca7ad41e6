/*
 * Checks how read_mapping_file() refuses what it cannot read, and that a file of exactly the size
 * limit is accepted. error_reading() turns a refusal into its message, so the tests compare whole
 * texts. The files are made in a scratch directory and named by relative paths, which the messages
 * repeat as given.
 */
#include "mapping/mapping_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <string_view>

#include "mapping/config_error.h"
#include "tests/support/scratch_directory.h"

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

#ifndef _WIN32
// Whatever the path names, the read ends at once, with what it is.
TEST(MappingFile, PathsThatNameNoRegularFileSayWhatTheyName) {
  testing::ScratchDirectory dir;
  // Nothing ever writes to this pipe, so a read that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo("pipe.yaml", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "zero.yaml");
  std::filesystem::create_symlink("loop-b.yaml", "loop-a.yaml");
  std::filesystem::create_symlink("loop-a.yaml", "loop-b.yaml");
  // One byte past the limit is refused and the limit itself passes, which pins the comparison at
  // its edge.
  std::filesystem::resize_file(dir.write("large.yaml", ""), MAPPING_FILE_LIMIT + 1);
  std::filesystem::resize_file(dir.write("at-limit.yaml", ""), MAPPING_FILE_LIMIT);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"pipe.yaml", "Could not read config file pipe.yaml: not a regular file: pipe.yaml"},
      {"zero.yaml", "Could not read config file zero.yaml: not a regular file: zero.yaml"},
      {"loop-a.yaml",
       "Could not read config file loop-a.yaml: its symbolic links lead round in a loop"},
      {"large.yaml",
       "Could not read config file large.yaml: it is larger than 64 MiB, the most that a mapping "
       "file may hold"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_reading(c.path), c.error) << c.path;
  // The file was grown with zero bytes, which are valid UTF-8, so the text comes back at its full
  // size.
  EXPECT_EQ(read_mapping_file("at-limit.yaml").size(), MAPPING_FILE_LIMIT);
}
#endif

TEST(MappingFile, AUtf32MarkIsNamed) {
  testing::ScratchDirectory dir;
  const std::string expected =
      "Could not parse config file {}: error at line 1, column 1: the byte-order mark says "
      "UTF-32, which the YAML reader does not read; save the mapping file as UTF-8";
  // The first mark begins with FF FE, the UTF-16 mark, so it is recognised only if UTF-32 is
  // tested first. The lengths are explicit because the marks hold NULs.
  for (const std::string_view mark :
       {std::string_view("\xFF\xFE\0\0", 4), std::string_view("\0\0\xFE\xFF", 4)}) {
    dir.write("utf32.yaml", std::string(mark) + std::string("-\0\0\0", 4));
    // The {} in the expected text stands at offsets 28 and 29; the file name is spliced in there.
    EXPECT_EQ(error_reading("utf32.yaml"),
              expected.substr(0, 28) + "utf32.yaml" + expected.substr(30));
  }
}

}  // namespace
}  // namespace tessilo
