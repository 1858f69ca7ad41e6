/*
 * Follows the foreground window through a system event hook. Opening a watch moves to the thread
 * of window messages, installs the hook, registers the watch in a shared list and tells the
 * current application. Each later event finds its watch by the hook's handle, and the watch looks
 * the application up again and tells it only if it changed. Destruction returns to the same thread
 * to undo both steps.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "console/console.h"
#include "focus/foreground_app.h"
#include "focus/foreground_watch.h"
#include "text/wide_text.h"

namespace tessilo {
namespace {

class Win32Windows : public WindowSystem {
 public:
  std::optional<std::string> image_of(Window window) override {
    DWORD pid = 0;
    // Also covers a null window, which is what GetForegroundWindow gives while no window is in
    // front.
    if (!GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid) || pid == 0) {
      return std::nullopt;
    }
    // Limited rights suffice for the image's name, also of an elevated
    // process.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    wchar_t path[MAX_PATH * 4];
    // In characters, not bytes; on success the call replaces it with the path's length without the
    // terminator, which the conversion below uses.
    DWORD size = static_cast<DWORD>(std::size(path));
    const BOOL read = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!read) return std::nullopt;
    return utf8_from_wide(std::wstring_view(path, size));
  }

  std::vector<Window> children_of(Window window) override {
    std::vector<Window> children;
    // Goes down into the children's own children as well, and continues as long as the callback
    // returns TRUE.
    EnumChildWindows(
        reinterpret_cast<HWND>(window),
        [](HWND child, LPARAM found) -> BOOL {
          reinterpret_cast<std::vector<Window>*>(found)->push_back(reinterpret_cast<Window>(child));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
  }
};

}  // namespace

// The hook's callback takes no context but the hook: the open watches, read
// and written on the thread of window messages only.
struct ForegroundHooks {
  static std::vector<ForegroundWatch*>& open() {
    static std::vector<ForegroundWatch*> watches;
    return watches;
  }

  static void CALLBACK on_foreground(HWINEVENTHOOK hook, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
    for (ForegroundWatch* watch : open()) {
      if (watch->hook_ == hook) watch->tell_foreground();
    }
  }
};

void ForegroundWatch::tell_foreground() {
  Win32Windows windows;
  // Asks for the foreground window anew instead of using the one in the event, so the first call
  // and the event calls share one path.
  std::optional<std::string> app =
      foreground_app(windows, reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
  // The outer optional is empty until something was told, so the first result is passed on even
  // when it is nullopt.
  if (told_ && *told_ == app) return;
  told_ = app;
  on_focus_(app);
}

std::unique_ptr<ForegroundWatch> ForegroundWatch::open(OnFocus on_focus, std::string& why_not) {
  std::unique_ptr<ForegroundWatch> watch(new ForegroundWatch(std::move(on_focus)));
  DWORD error = 0;
  // The lambda fills locals by reference and they are read right below, which relies on the work
  // being finished when the call returns true.
  const bool ran = console::run_on_message_thread([&] {
    // Out of context: the events come to this thread's message loop, not
    // into the other processes.
    watch->hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                   ForegroundHooks::on_foreground, 0, 0, WINEVENT_OUTOFCONTEXT);
    if (!watch->hook_) {
      // The last error is kept per thread, so it has to be read here and carried out.
      error = GetLastError();
      return;
    }
    ForegroundHooks::open().push_back(watch.get());
    watch->tell_foreground();
  });
  if (!ran) {
    why_not = "there is no thread of window messages";
    return nullptr;
  }
  // The watch is destroyed on this path with a null hook and no entry in the list, so its
  // destructor finds nothing to undo.
  if (!watch->hook_) {
    why_not = "SetWinEventHook failed (error " + std::to_string(error) + ")";
    return nullptr;
  }
  return watch;
}

ForegroundWatch::~ForegroundWatch() {
  // Windows lets a hook be removed only by the thread that set it.
  console::run_on_message_thread([this] {
    if (hook_) UnhookWinEvent(static_cast<HWINEVENTHOOK>(hook_));
    auto& watches = ForegroundHooks::open();
    watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
  });
}

}  // namespace tessilo
