/*
 * Checks how an application is named, first from image paths alone and then from windows with
 * children. A table in memory plays the window system, so the tests run on any platform. Window
 * numbers are arbitrary keys: one that has no image in the table acts as a window whose process
 * cannot be read.
 */
#include "focus/foreground_app.h"

#include <gtest/gtest.h>

#include <map>

namespace tessilo {
namespace {

// Beyond the plain case, the rows cover an ending in other letter case, a forward slash path, a
// name with no ending, a name that is only the ending, and ".exe" in the middle, which stays.
TEST(ForegroundApp, AnImageNamesItsApplicationWithoutExe) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {R"(C:\Program Files\REAPER (x64)\reaper.exe)", "reaper"},
      {R"(C:\Program Files\OBS\bin\64bit\OBS64.EXE)", "OBS64"},
      {R"(C:\tools\Résolve.Exe)", "Résolve"},
      {R"(\\?\C:\Windows\System32\notepad.exe)", "notepad"},
      {"C:/msys64/usr/bin/mintty.exe", "mintty"},
      {R"(C:\games\launcher)", "launcher"},
      {R"(C:\odd\.exe)", ".exe"},
      {R"(C:\odd\setup.exe.bak)", "setup.exe.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_name_of_image(c.path), c.name) << c.path;
}

// Windows as a table: each window's process image and children.
class FakeWindows : public WindowSystem {
 public:
  std::map<Window, std::string> images;
  std::map<Window, std::vector<Window>> children;

  std::optional<std::string> image_of(Window window) override {
    auto found = images.find(window);
    if (found == images.end()) return std::nullopt;
    return found->second;
  }
  // Indexing adds an empty list for a window not in the table, so such a window simply has no
  // children.
  std::vector<Window> children_of(Window window) override { return children[window]; }
};

constexpr const char* FRAME_HOST = R"(C:\Windows\System32\ApplicationFrameHost.exe)";

TEST(ForegroundApp, APackagedAppIsTheChildThatTheFrameHostHolds) {
  FakeWindows windows;
  windows.images = {{1, R"(C:\Program Files\REAPER\reaper.exe)"},
                    {2, FRAME_HOST},
                    {3, FRAME_HOST},
                    {4, R"(C:\Program Files\WindowsApps\Calc\CalculatorApp.exe)"},
                    {5, FRAME_HOST}};
  // For window 2 the search passes 3 (a frame host) and 9 (no image) and stops at 4. Window 5
  // holds only 3, so nothing else is left to name it.
  windows.children = {{2, {3, 9, 4}}, {5, {3}}};
  EXPECT_EQ(foreground_app(windows, 1), "reaper");
  // The frame's own children and unreadable ones are passed over.
  EXPECT_EQ(foreground_app(windows, 2), "CalculatorApp");
  // A frame whose app has not appeared yet is the frame host.
  EXPECT_EQ(foreground_app(windows, 5), "ApplicationFrameHost");
  // Window 7 has no image, so the lookup ends before any child is asked for.
  EXPECT_EQ(foreground_app(windows, 7), std::nullopt);
}

}  // namespace
}  // namespace tessilo
