/*
 * Names the application behind a foreground window from the path of its process image. When that
 * image is the frame host, the window's children are searched for the first one owned by another
 * program. All window access goes through the interface passed in, so the rule itself makes no
 * system call.
 */
#include "focus/foreground_app.h"

#include "text/text.h"

namespace tessilo {
namespace {

constexpr std::string_view FRAME_HOST = "applicationframehost";
constexpr std::string_view IMAGE_SUFFIX = ".exe";

bool same_ascii_letters(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::string app_name_of_image(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Strictly longer, so that a file called just ".exe" keeps its name instead of becoming empty.
  if (name.size() > IMAGE_SUFFIX.size() &&
      same_ascii_letters(name.substr(name.size() - IMAGE_SUFFIX.size()), IMAGE_SUFFIX)) {
    name.remove_suffix(IMAGE_SUFFIX.size());
  }
  return std::string(name);
}

std::optional<std::string> foreground_app(WindowSystem& system, WindowSystem::Window foreground) {
  const std::optional<std::string> image = system.image_of(foreground);
  if (!image) return std::nullopt;
  std::string name = app_name_of_image(*image);
  if (!same_ascii_letters(name, FRAME_HOST)) return name;
  for (WindowSystem::Window child : system.children_of(foreground)) {
    const std::optional<std::string> child_image = system.image_of(child);
    // A child whose image cannot be read is skipped, as a later one may still name the app.
    if (!child_image) continue;
    std::string child_name = app_name_of_image(*child_image);
    if (!same_ascii_letters(child_name, FRAME_HOST)) return child_name;
  }
  return name;  // a frame without its app yet (it is starting)
}

}  // namespace tessilo
