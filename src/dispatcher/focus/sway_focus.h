// Follows the focused view of sway (or of a compositor that speaks its IPC)
// over the socket that SWAYSOCK names, by its window and workspace events.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "focus/sway_ipc.h"

namespace tessilo {

class SwayFocusWatch {
 public:
  // Called on the watch's thread with the focused view's names: once for the
  // focus at the start, then at each change; with no names once the focus
  // is on no view, and when the socket ends (the compositor left).
  using OnFocus = std::function<void(const sway::AppNames&)>;

  // Connects to the socket at `path`, subscribes to the events and asks for
  // the tree; nullptr with the reason in `why_not` when that fails.
  static std::unique_ptr<SwayFocusWatch> open(const std::string& path, OnFocus on_focus,
                                              std::string& why_not);
  // Stops the thread; no call of `on_focus` runs after it.
  ~SwayFocusWatch();

  SwayFocusWatch(const SwayFocusWatch&) = delete;
  SwayFocusWatch& operator=(const SwayFocusWatch&) = delete;

 private:
  SwayFocusWatch(int socket, OnFocus on_focus);
  void run();

  int socket_;
  OnFocus on_focus_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessilo
