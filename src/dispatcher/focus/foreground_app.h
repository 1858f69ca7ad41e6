// Windows: the application that owns the foreground window, as a mapping
// names it. The window system sits behind a seam, so that the rule is tested
// everywhere; foreground_watch-win32.cc asks the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessilo {

// The name of an application by the path of its process image: the file's
// base name without ".exe" (in any case), "reaper" for
// "C:\Program Files\REAPER\reaper.exe".
std::string app_name_of_image(std::string_view path);

class WindowSystem {
 public:
  using Window = std::uintptr_t;
  virtual ~WindowSystem() = default;
  // The path of the image of the process that owns `window` (UTF-8), or
  // nullopt when it cannot be read (the window is gone, the process is
  // protected).
  virtual std::optional<std::string> image_of(Window window) = 0;
  // The child windows of `window`, in the system's order.
  virtual std::vector<Window> children_of(Window window) = 0;
};

// The application of the foreground window `foreground`. A packaged app's
// top-level window belongs to the frame host (ApplicationFrameHost.exe), which
// holds the app's own window as a child of another process: that child's
// process names the app. nullopt when the process cannot be told.
std::optional<std::string> foreground_app(WindowSystem& system, WindowSystem::Window foreground);

}  // namespace tessilo
