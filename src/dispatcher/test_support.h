// Fixtures shared by the dispatcher's tests.
#ifndef TESSILO_DISPATCHER_TEST_SUPPORT_H_
#define TESSILO_DISPATCHER_TEST_SUPPORT_H_

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/file_path.h"
#include "dispatcher/key_output.h"
#include "dispatcher/log.h"
#include "sendKey/keybindings.h"

namespace tessilo::testing {

// A mapping file of ten anchors, each naming the one before ten times: 10^10
// values if its aliases were written out.
inline std::string ten_anchors_of_ten() {
  std::string laughs = "- &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    std::string previous = "*a" + std::to_string(i - 1);
    laughs += "- &a" + std::to_string(i) + " [" + previous;
    for (int k = 1; k < 10; ++k) laughs += ", " + previous;
    laughs += "]\n";
  }
  return laughs;
}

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

// A KeyOutput that looks key names up in keybindings.json as the key sender
// does, and records the key events instead of injecting them: "down 1E",
// "up E048". Safe to use from one thread while another reads.
class RecordingKeyOutput : public KeyOutput {
 public:
  struct Event {
    std::string text;
    std::chrono::steady_clock::time_point time;
  };

  sendKey::ScanCode SetKeyboardConsts(std::string_view panel_key) override {
    return sendKey::SetKeyboardConsts(panel_key);
  }
  void PressKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    record("down", hexKeyCode);
  }
  void ReleaseKey(std::string_view, sendKey::ScanCode hexKeyCode) override {
    record("up", hexKeyCode);
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.text);
    return out;
  }
  std::vector<Event> timed_events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string_view kind, sendKey::ScanCode code) {
    std::lock_guard lock(mutex_);
    events_.push_back({fmt::format("{} {:02X}", kind, code), std::chrono::steady_clock::now()});
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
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
