// SIGINT and SIGTERM as a readable byte, for the test tools that wait in
// poll() beside an X connection and end cleanly when they are stopped.
#ifndef TESSILO_TESTS_END_SIGNAL_PIPE_H_
#define TESSILO_TESTS_END_SIGNAL_PIPE_H_

#include <unistd.h>

#include <csignal>

namespace tessilo::testing {

namespace end_signal_detail {
inline int pipe_ends[2] = {-1, -1};
inline void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(pipe_ends[1], &byte, 1);
}
}  // namespace end_signal_detail

// Installs the handlers; returns the end to poll for reading, or -1 when no
// pipe could be made. Call it once, before any other thread starts.
inline int end_signal_pipe() {
  if (pipe(end_signal_detail::pipe_ends) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = end_signal_detail::on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return end_signal_detail::pipe_ends[0];
}

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_END_SIGNAL_PIPE_H_
