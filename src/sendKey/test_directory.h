// Directories for tests of code that reads the current directory.
#ifndef TESSILO_SENDKEY_TEST_DIRECTORY_H_
#define TESSILO_SENDKEY_TEST_DIRECTORY_H_

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace sendKey {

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

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sendKey

#endif  // TESSILO_SENDKEY_TEST_DIRECTORY_H_
