// Directories for tests of code that reads files or the current directory.
#ifndef TESSILO_TESTS_SCRATCH_DIRECTORY_H_
#define TESSILO_TESTS_SCRATCH_DIRECTORY_H_

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "text/file_path.h"

namespace tessilo::testing {

// Makes `dir` the current directory for the object's lifetime.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("tessilo-test-" + std::to_string(std::random_device{}()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Writes `content` to `name` (UTF-8) inside the directory; returns the full
  // path as UTF-8 text.
  std::string write(const std::string& name, std::string_view content) const {
    auto file = path_ / path_from_utf8(name);
    std::ofstream(file, std::ios::binary) << content;
    std::u8string utf8 = file.u8string();
    return std::string(utf8.begin(), utf8.end());
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A temporary directory that is the current directory for the object's life.
class ScratchDirectory : public TemporaryDirectory {
 private:
  CurrentDirectory current_{path()};
};

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_SCRATCH_DIRECTORY_H_
