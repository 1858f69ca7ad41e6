#include <windows.h>

#include "console.h"
#include "foreground_app.h"
#include "foreground_watch.h"
#include "wide_text.h"

namespace tessilo {
namespace {

class Win32Windows : public WindowSystem {
 public:
  std::optional<std::string> image_of(Window window) override {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid) || pid == 0) {
      return std::nullopt;
    }
    // Limited rights suffice for the image's name, also of an elevated
    // process.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    const BOOL read = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!read) return std::nullopt;
    return utf8_from_wide(std::wstring_view(path, size));
  }

  std::vector<Window> children_of(Window window) override {
    std::vector<Window> children;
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

// The hook's callback takes no context; there is one watch at a time, and
// it is only read and written on the thread of window messages.
struct Watching {
  ForegroundWatch::OnFocus* on_focus = nullptr;
  std::optional<std::string> last;
  bool told = false;
};
Watching g_watching;

// Tells the application of the foreground window, when it is not the one
// told last.
void tell_foreground() {
  if (!g_watching.on_focus) return;
  Win32Windows windows;
  std::optional<std::string> app =
      foreground_app(windows, reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
  if (g_watching.told && app == g_watching.last) return;
  g_watching.told = true;
  g_watching.last = app;
  (*g_watching.on_focus)(app);
}

void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  tell_foreground();
}

}  // namespace

std::unique_ptr<ForegroundWatch> ForegroundWatch::open(OnFocus on_focus, std::string& why_not) {
  std::unique_ptr<ForegroundWatch> watch(new ForegroundWatch(std::move(on_focus)));
  DWORD error = 0;
  const bool ran = console::run_on_message_thread([&] {
    // Out of context: the events come to this thread's message loop, not
    // into the other processes.
    watch->hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                   on_foreground, 0, 0, WINEVENT_OUTOFCONTEXT);
    if (!watch->hook_) {
      error = GetLastError();
      return;
    }
    g_watching = {&watch->on_focus_, std::nullopt, false};
    tell_foreground();
  });
  if (!ran) {
    why_not = "there is no thread of window messages";
    return nullptr;
  }
  if (!watch->hook_) {
    why_not = "SetWinEventHook failed (error " + std::to_string(error) + ")";
    return nullptr;
  }
  return watch;
}

ForegroundWatch::~ForegroundWatch() {
  console::run_on_message_thread([this] {
    if (hook_) UnhookWinEvent(static_cast<HWINEVENTHOOK>(hook_));
    g_watching = {};
  });
}

}  // namespace tessilo
