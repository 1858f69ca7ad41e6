// Fixtures shared by the dispatcher's tests.
#ifndef TESSILO_DISPATCHER_TEST_SUPPORT_H_
#define TESSILO_DISPATCHER_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "dispatcher/file_path.h"
#include "dispatcher/log.h"

namespace tessilo::testing {

// Captures the logger's lines, at the given threshold, for the object's life.
class LogCapture {
 public:
  explicit LogCapture(LogLevel threshold = LogLevel::kDebug) {
    logger().set_threshold(threshold);
    previous_ = logger().set_writer([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_.append(line);
    });
  }
  ~LogCapture() {
    logger().set_writer(previous_);
    logger().set_threshold(LogLevel::kInfo);
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  Logger::Writer previous_;
};

// A fresh directory that becomes the current directory for the object's life.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) {
    path_ = std::filesystem::temp_directory_path() /
            ("tessilo-test-" + std::to_string(counter()++) + "-" + std::to_string(unique()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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
  static int& counter() {
    static int value = 0;
    return value;
  }
  static long unique() {
    return static_cast<long>(std::hash<std::string>{}(
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())));
  }
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace tessilo::testing

#endif  // TESSILO_DISPATCHER_TEST_SUPPORT_H_
