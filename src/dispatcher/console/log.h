// The program's one logger, "tessilo". Every line reads
//   tessilo: LEVEL - message
// on standard error; a message with line breaks continues on the following
// lines without a prefix; such a line that would begin as a record does (the
// logger's name and a colon) begins with a blank instead, so that no text
// in a message can pass for a record of its own. Lines from different
// threads are each written whole.
#ifndef TESSILO_DISPATCHER_CONSOLE_LOG_H_
#define TESSILO_DISPATCHER_CONSOLE_LOG_H_

#include <fmt/core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>

namespace tessilo {

// kWarning: a situation that is no error but that the user should know of;
// shown, as INFO is, without --verbose.
enum class LogLevel { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40 };

class Logger {
 public:
  // Receives each finished line, line end included.
  using Writer = std::function<void(std::string_view line)>;

  explicit Logger(std::string name);

  // Set once, right after the command line is parsed.
  void set_threshold(LogLevel level) { threshold_.store(level, std::memory_order_relaxed); }
  bool enabled(LogLevel level) const { return level >= threshold_.load(std::memory_order_relaxed); }

  // Below the threshold these return before anything is formatted.
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::kDebug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::kInfo, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::kWarning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::kError, format, std::forward<Args>(args)...);
  }

  // Only the level check is inline; formatting happens out of line, so that a
  // skipped line costs its caller nothing but that check.
  template <typename... Args>
  void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level)) write_formatted(level, format, fmt::make_format_args(args...));
  }

  // Replaces where lines go (standard error by default, and again with an
  // empty writer); returns the old writer.
  Writer set_writer(Writer writer);

 private:
  void write_formatted(LogLevel level, fmt::string_view format, fmt::format_args args);
  void write(LogLevel level, std::string_view message);
  // Appends `message` to `line`, each continuation line guarded as above.
  void append_message(std::string& line, std::string_view message) const;

  const std::string name_;
  std::atomic<LogLevel> threshold_{LogLevel::kInfo};
  std::mutex mutex_;
  Writer writer_;
};

// The logger shared by the whole dispatcher. Inline, because the handler asks
// it for its threshold at every MIDI message.
inline Logger& logger() {
  static Logger instance("tessilo");
  return instance;
}

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_CONSOLE_LOG_H_
