// The logger's lines, captured for a test.
#ifndef TESSILO_TESTS_LOG_CAPTURE_H_
#define TESSILO_TESTS_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <string_view>

#include "console/log.h"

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
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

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

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_LOG_CAPTURE_H_
