/*
 * Works out from three environment values which desktop session is running, words why the focus
 * cannot be followed in some of them, and turns a focus into display text. A feed starts its
 * source at most once and passes each report on to its listeners. Where nothing can be followed, a
 * source that only holds a reason takes the place of a real one, so callers use one interface
 * either way.
 */
#include "focus/focus_source.h"

#include <algorithm>

#include "text/text.h"

namespace tessilo {
namespace {

bool is_set(const char* variable) { return variable != nullptr && *variable != '\0'; }

class UnknownFocus : public FocusSource {
 public:
  explicit UnknownFocus(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> start(Report) override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::vector<std::string> distinct_names(const AppFocus& focus) {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (const std::string& name : focus.names) {
    std::string lowered = ascii_lower(name);
    // The lowered copy is compared while the first spelling is kept: a, b, A, c gives a, b, c.
    if (std::find(seen.begin(), seen.end(), lowered) != seen.end()) continue;
    seen.push_back(std::move(lowered));
    names.push_back(name);
  }
  return names;
}

std::string shown_focus(const AppFocus& focus) {
  const std::vector<std::string> names = distinct_names(focus);
  if (names.empty()) return "no application";
  std::string others;
  for (std::size_t i = 1; i < names.size(); ++i) others += (i > 1 ? ", " : "") + names[i];
  return others.empty() ? names.front() : names.front() + " (" + others + ")";
}

std::optional<std::string> FocusFeed::start() {
  // The outer optional tells whether the source was started, the inner one holds its answer: a
  // successful start is an empty inner value and still counts as started.
  if (!started_) {
    started_ = source_->start([this](const AppFocus& focus) {
      // Reads the list on the source's thread without a lock, so it must be complete before the
      // source starts.
      for (const FocusSource::Report& listener : listeners_) listener(focus);
    });
  }
  return *started_;
}

FocusDesktop focus_desktop(const char* display, const char* wayland_display, const char* swaysock) {
  // The order matters: sway sets WAYLAND_DISPLAY too, and Wayland sessions often set DISPLAY for
  // XWayland.
  if (is_set(swaysock)) return FocusDesktop::kSway;
  if (is_set(wayland_display)) return FocusDesktop::kOtherWayland;
  if (is_set(display)) return FocusDesktop::kX11;
  return FocusDesktop::kNone;
}

std::optional<std::string> unknown_focus_reason(FocusDesktop desktop) {
  switch (desktop) {
    case FocusDesktop::kX11:
    case FocusDesktop::kSway:
      return std::nullopt;
    case FocusDesktop::kOtherWayland:
      return "WAYLAND_DISPLAY is set and SWAYSOCK is not: this Wayland compositor tells no "
             "program which window has the focus, and XWayland knows only its own windows";
    case FocusDesktop::kNone:
      return "there is no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

std::unique_ptr<FocusSource> unknown_focus(std::string reason) {
  return std::make_unique<UnknownFocus>(std::move(reason));
}

}  // namespace tessilo
