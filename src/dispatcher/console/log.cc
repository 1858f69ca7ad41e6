/*
 * Builds each log record as one complete string, then hands it over under the mutex, so that the
 * lock covers the output and the writer's replacement but not the formatting.
 */
#include "console/log.h"

#include <cstdio>
#include <string>

namespace tessilo {
namespace {

std::string_view level_word(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
  }
  return "ERROR";
}

void write_to_stderr(std::string_view line) {
  // One fwrite of the whole line; stderr is unbuffered, so it leaves at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Logger::append_message(std::string& line, std::string_view message) const {
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    const std::string_view part = message.substr(start, end - start);
    // The first part already follows the real prefix, so only later ones are checked: "a\ntessilo:
    // b" continues as " tessilo: b", while "tessilo b", without the colon, stays as it is.
    if (start > 0 && part.starts_with(name_) && part.substr(name_.size()).starts_with(':')) {
      line.push_back(' ');
    }
    line.append(part);
    if (end == std::string_view::npos) return;
    line.push_back('\n');
    start = end + 1;
  }
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

Logger::Writer Logger::set_writer(Writer writer) {
  std::lock_guard lock(mutex_);
  // The swap waits for a write in progress, so the old writer is no longer running once it is
  // returned.
  std::swap(writer_, writer);
  return writer;
}

void Logger::write_formatted(LogLevel level, fmt::string_view format, fmt::format_args args) {
  write(level, fmt::vformat(format, args));
}

void Logger::write(LogLevel level, std::string_view message) {
  std::string line;
  line.reserve(name_.size() + message.size() + 12);
  line.append(name_).append(": ").append(level_word(level)).append(" - ");
  append_message(line, message);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  // A direct call in the program; only tests set a writer.
  if (writer_) {
    // Runs with the mutex held: a writer that logs here or calls set_writer() would deadlock.
    writer_(line);
  } else {
    write_to_stderr(line);
  }
}

}  // namespace tessilo
