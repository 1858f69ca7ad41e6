#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "console/console.h"

namespace tessilo::console {
namespace {

// The end signals (SIGINT; SIGTERM, with which service managers stop a
// program; SIGHUP, the terminal went away) are blocked in every thread: the
// mask is set on the main thread before any other thread starts, and threads
// inherit it. So no thread of a library (RtMidi's, JACK's) is ever
// interrupted by them, and no call in the teardown fails with EINTR; they stay
// pending until the main thread takes them, in wait_for_interrupt(),
// read_line() and interrupt_count(). SIGPIPE is ignored while the catcher
// lives, so that the program can still release what it holds.
constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_interrupts{0};
sigset_t g_previous_mask;
struct sigaction g_previous_pipe;

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : END_SIGNALS) sigaddset(&set, signal);
  return set;
}

// Takes the end signals that are pending, waiting up to `timeout` for the
// first when none is.
void take_end_signals(std::chrono::milliseconds timeout) {
  const sigset_t set = end_signals();
  timespec wait = {static_cast<time_t>(timeout.count() / 1000),
                   static_cast<long>(timeout.count() % 1000) * 1'000'000};
  for (;;) {
    int taken = sigtimedwait(&set, nullptr, &wait);
    if (taken < 0 && errno == EINTR) continue;  // another signal's handler ran
    if (taken < 0) return;                      // EAGAIN: the time is up
    g_interrupts.fetch_add(1);
    wait = {0, 0};  // and whatever else is pending, without waiting
  }
}

// Waits for `fd` to become readable; false on Control-C or at the end of
// input. The end signals are looked for every 50 ms, since poll() cannot
// wait for a blocked signal.
bool wait_readable(int fd) {
  pollfd poll_fd = {fd, POLLIN, 0};
  for (;;) {
    take_end_signals(std::chrono::milliseconds(0));
    if (interrupted()) return false;
    int ready = poll(&poll_fd, 1, 50);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      take_end_signals(std::chrono::milliseconds(0));
      return !interrupted();
    }
  }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// A stream left missing would be the number of the first file or socket that
// the program opens: log lines, the blank line at the end or a read of the
// port's answer would then go there.
void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

void prepare_output() {}

InterruptCatcher::InterruptCatcher() {
  g_interrupts.store(0);
  const sigset_t set = end_signals();
  pthread_sigmask(SIG_BLOCK, &set, &g_previous_mask);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
}

InterruptCatcher::~InterruptCatcher() {
  // What is pending now would end the process once unblocked.
  take_end_signals(std::chrono::milliseconds(0));
  pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
}

int interrupt_count() {
  take_end_signals(std::chrono::milliseconds(0));
  return g_interrupts.load();
}

bool interrupted() { return interrupt_count() > 0; }

bool run_on_message_thread(const std::function<void()>&) { return false; }

bool closing() { return false; }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  if (!interrupted()) take_end_signals(timeout);
  return g_interrupts.load() > 0;
}

std::optional<std::string> read_line() {
  std::string line;
  for (;;) {
    if (!wait_readable(STDIN_FILENO)) return std::nullopt;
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

void write_now(std::string_view line) {
  std::string text(line);
  text += '\n';
  pollfd poll_fd = {STDERR_FILENO, POLLOUT, 0};
  // A pipe with room takes a write of less than PIPE_BUF bytes whole.
  if (poll(&poll_fd, 1, 0) != 1 || (poll_fd.revents & POLLOUT) == 0) return;
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace tessilo::console
