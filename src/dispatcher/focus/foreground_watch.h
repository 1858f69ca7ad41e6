// Windows: follows the application of the foreground window through the
// system's foreground event, on the program's thread of window messages.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessilo {

class ForegroundWatch {
 public:
  // Called on the thread of window messages with the application of the
  // foreground window (see foreground_app.h): once at the start, then at
  // each change of it; nullopt when its process cannot be told (no window
  // is in the foreground).
  using OnFocus = std::function<void(const std::optional<std::string>&)>;

  // Installs the hook; nullptr with the reason in `why_not` when that fails
  // (no thread of window messages, the hook refused). Several watches may be
  // open at once, each told on its own.
  static std::unique_ptr<ForegroundWatch> open(OnFocus on_focus, std::string& why_not);
  // Removes the hook; no call of `on_focus` runs after it.
  ~ForegroundWatch();

  ForegroundWatch(const ForegroundWatch&) = delete;
  ForegroundWatch& operator=(const ForegroundWatch&) = delete;

 private:
  explicit ForegroundWatch(OnFocus on_focus) : on_focus_(std::move(on_focus)) {}
  // The hook's callback, which finds the watch by its hook.
  friend struct ForegroundHooks;

  // Tells on_focus_ the application of the foreground window, when it is
  // not the one told last. Thread of window messages.
  void tell_foreground();

  OnFocus on_focus_;
  void* hook_ = nullptr;  // HWINEVENTHOOK
  // The application told last, once one was told.
  std::optional<std::optional<std::string>> told_;
};

}  // namespace tessilo
