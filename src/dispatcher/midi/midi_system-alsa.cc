/*
 * Turns ALSA library errors into single text lines for a process-wide writer, replacing ALSA's own
 * error handler.
 */
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "midi/midi_system.h"

namespace tessilo {
namespace {

std::atomic<SystemMessageWriter> g_writer{nullptr};

void on_alsa_message(const char* /*file*/, int /*line*/, const char* function, int error,
                     const char* format, ...) {
  SystemMessageWriter writer = g_writer.load();
  if (!writer) return;
  // vsnprintf cuts longer text to 511 characters plus the terminator.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message = std::string("ALSA lib: ") + (function ? function : "") + ": " + text;
  // Either sign works: -2 and 2 both append the text for errno 2.
  if (error) message += std::string(": ") + std::strerror(error < 0 ? -error : error);
  writer(message);
}

}  // namespace

void capture_midi_system_messages(SystemMessageWriter writer) {
  // Stored before the handler is installed, so its first message finds the writer.
  g_writer.store(writer);
  snd_lib_error_set_handler(on_alsa_message);
}

}  // namespace tessilo
