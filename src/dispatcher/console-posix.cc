#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "dispatcher/console.h"

namespace tessilo::console {
namespace {

// The signal handler may run on any thread; it only sets the flag and writes
// one byte to a pipe that the waiting main thread polls.
std::atomic<bool> g_interrupted{false};
int g_wake_pipe[2] = {-1, -1};
struct sigaction g_previous_int, g_previous_term;

void on_signal(int) {
  int saved_errno = errno;
  g_interrupted.store(true);
  if (g_wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto written = write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

// Waits for `fd` to become readable; false on Control-C or after `timeout_ms`.
bool wait_readable(int fd, int timeout_ms) {
  pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
  nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    if (g_interrupted.load()) return false;
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || g_interrupted.load()) return false;
    return count == 2 && fds[1].revents != 0;
  }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_output() {}

InterruptCatcher::InterruptCatcher() {
  g_interrupted.store(false);
  if (pipe(g_wake_pipe) == 0) {
    for (int fd : g_wake_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(g_wake_pipe[1], F_SETFL, O_NONBLOCK);
  }
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool interrupted() { return g_interrupted.load(); }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  wait_readable(-1, static_cast<int>(timeout.count()));
  return interrupted();
}

std::optional<std::string> read_line() {
  std::string line;
  for (;;) {
    if (!wait_readable(STDIN_FILENO, -1)) return std::nullopt;
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessilo::console
