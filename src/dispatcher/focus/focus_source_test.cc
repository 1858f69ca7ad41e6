/*
 * Checks the parts of the focus code that need no desktop: the choice of session from the
 * environment values, the reasons given where the focus cannot be followed, the source that only
 * gives a reason, and the display text. The values are passed in as plain arguments, so no test
 * touches the real environment. The session and display text checks are tables, where a new case
 * is one more row.
 */
#include "focus/focus_source.h"

#include <gtest/gtest.h>

#include <string>

namespace tessilo {
namespace {

// A null pointer stands for an unset variable, an empty string for one that is set to nothing;
// both must lead to the same session.
struct DesktopCase {
  const char* display;
  const char* wayland_display;
  const char* swaysock;
  FocusDesktop desktop;
};

class FocusDesktopOf : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(FocusDesktopOf, TheSessionVariables) {
  const DesktopCase& c = GetParam();
  EXPECT_EQ(focus_desktop(c.display, c.wayland_display, c.swaysock), c.desktop);
}

// The rows with several variables set pin the precedence: SWAYSOCK wins over both others, and
// WAYLAND_DISPLAY wins over DISPLAY.
INSTANTIATE_TEST_SUITE_P(
    Sessions, FocusDesktopOf,
    ::testing::Values(DesktopCase{":0", nullptr, nullptr, FocusDesktop::kX11},
                      // GNOME and KDE set DISPLAY for XWayland beside WAYLAND_DISPLAY
                      DesktopCase{":0", "wayland-0", nullptr, FocusDesktop::kOtherWayland},
                      DesktopCase{nullptr, "wayland-0", nullptr, FocusDesktop::kOtherWayland},
                      DesktopCase{":0", "wayland-1", "/run/user/1000/sway-ipc.sock",
                                  FocusDesktop::kSway},
                      DesktopCase{nullptr, nullptr, nullptr, FocusDesktop::kNone},
                      // an empty variable counts as unset
                      DesktopCase{"", "", "", FocusDesktop::kNone},
                      DesktopCase{":0", "", "", FocusDesktop::kX11}));

TEST(UnknownFocusReason, NamesWhatIsMissingWhereTheFocusCannotBeFollowed) {
  EXPECT_EQ(unknown_focus_reason(FocusDesktop::kX11), std::nullopt);
  // An optional equals a plain string only when it holds a value, so this also checks that there
  // is a reason at all.
  EXPECT_EQ(unknown_focus_reason(FocusDesktop::kOtherWayland),
            "WAYLAND_DISPLAY is set and SWAYSOCK is not: this Wayland compositor tells no "
            "program which window has the focus, and XWayland knows only its own windows");
  EXPECT_EQ(unknown_focus_reason(FocusDesktop::kNone),
            "there is no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

TEST(UnknownFocus, StartsWithItsReasonAndNeverReports) {
  bool reported = false;
  auto source = unknown_focus("no display");
  EXPECT_EQ(source->start([&](const AppFocus&) { reported = true; }), "no display");
  // The source drops the callback inside start() and has no thread, so the flag can be read at
  // once without waiting.
  EXPECT_FALSE(reported);
}

struct ShownCase {
  std::vector<std::string> names;
  std::string shown;
};

class ShownFocus : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownFocus, NamesEachNameOnce) {
  EXPECT_EQ(shown_focus(AppFocus{GetParam().names}), GetParam().shown);
}

// The last row takes both paths at once: "A" is dropped as a repeat of "a", and the two names left
// after the first are joined with a comma inside the parentheses.
INSTANTIATE_TEST_SUITE_P(
    Names, ShownFocus,
    ::testing::Values(ShownCase{{}, "no application"}, ShownCase{{"reaper"}, "reaper"},
                      ShownCase{{"xterm", "XTerm"}, "xterm"},
                      ShownCase{{"Navigator", "firefox"}, "Navigator (firefox)"},
                      ShownCase{{"a", "b", "A", "c"}, "a (b, c)"}));

}  // namespace
}  // namespace tessilo
