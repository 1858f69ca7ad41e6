#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "console.h"

namespace tessilo::console {
namespace {

// The signal handler may run on any thread; it only counts and writes one
// byte to a pipe that the waiting main thread polls.
std::atomic<int> g_interrupts{0};
int g_wake_pipe[2] = {-1, -1};

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kEndSignals)];
struct sigaction g_previous_pipe;

void on_signal(int) {
  int saved_errno = errno;
  g_interrupts.fetch_add(1);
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
    if (interrupted()) return false;
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || interrupted()) return false;
    return count == 2 && fds[1].revents != 0;
  }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_output() {}

InterruptCatcher::InterruptCatcher() {
  g_interrupts.store(0);
  if (pipe(g_wake_pipe) == 0) {
    for (int fd : g_wake_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(g_wake_pipe[1], F_SETFL, O_NONBLOCK);
  }
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &action, &g_previous[i]);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
}

InterruptCatcher::~InterruptCatcher() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &g_previous[i], nullptr);
  }
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int interrupt_count() { return g_interrupts.load(); }

bool interrupted() { return interrupt_count() > 0; }

bool closing() { return false; }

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
