// The foreground hook on a real desktop (under Wine, an X display): the
// foreground window of another program, then of this one, is reported by
// its image's name. Wine raises no foreground event of its own; the test
// raises it as Windows would (foreground_program.h).
#include "focus/foreground_watch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "console/console.h"
#include "tests/support/report_log.h"
#include "tests/windows/focused_window.h"
#include "tests/windows/foreground_program.h"

namespace tessilo {
namespace {

// The watch's reports, waited for while this thread's own messages are
// dispatched.
class Reports {
 public:
  ForegroundWatch::OnFocus callback() { return log_.callback(); }
  // Whether `app` is reported within a few seconds.
  bool wait_for(const std::string& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (log_.wait_for_last(app, std::chrono::milliseconds(50))) return true;
    }
    return false;
  }
  std::string seen() {
    std::string text;
    for (const auto& app : log_.reports()) text += app.value_or("(unknown)") + "; ";
    return text;
  }

 private:
  testing::ReportLog<std::optional<std::string>> log_;
};

TEST(ForegroundWatchTest, ReportsTheForegroundWindowsProgramAtEachChange) {
  console::InterruptCatcher catcher;  // keeps the thread of window messages
  Reports reports;
  std::string why_not;
  auto watch = ForegroundWatch::open(reports.callback(), why_not);
  ASSERT_TRUE(watch) << why_not;

  windows_test::Notepad notepad;
  ASSERT_TRUE(notepad.started());
  ASSERT_TRUE(notepad.TakesTheForeground());
  EXPECT_TRUE(reports.wait_for("notepad")) << reports.seen();

  windows_test::FocusedWindow own;
  ASSERT_EQ(own.problem(), "");
  windows_test::RaiseForegroundEvent();
  EXPECT_TRUE(reports.wait_for("windows_focus_tests")) << reports.seen();
}

// --learn with entries for applications follows the focus twice: for the
// handler's entries and for the learner's comments.
TEST(ForegroundWatchTest, TwoWatchesOpenAtOnceAreEachTold) {
  console::InterruptCatcher catcher;
  Reports first_reports;
  Reports second_reports;
  std::string why_not;
  auto first = ForegroundWatch::open(first_reports.callback(), why_not);
  ASSERT_TRUE(first) << why_not;
  auto second = ForegroundWatch::open(second_reports.callback(), why_not);
  ASSERT_TRUE(second) << why_not;

  windows_test::Notepad notepad;
  ASSERT_TRUE(notepad.started());
  ASSERT_TRUE(notepad.TakesTheForeground());
  EXPECT_TRUE(first_reports.wait_for("notepad")) << first_reports.seen();
  EXPECT_TRUE(second_reports.wait_for("notepad")) << second_reports.seen();

  // The one left open is still told.
  second.reset();
  windows_test::FocusedWindow own;
  ASSERT_EQ(own.problem(), "");
  windows_test::RaiseForegroundEvent();
  EXPECT_TRUE(first_reports.wait_for("windows_focus_tests")) << first_reports.seen();
}

TEST(ForegroundWatchTest, WithoutAThreadOfWindowMessagesThereIsNoWatch) {
  std::string why_not;
  EXPECT_FALSE(ForegroundWatch::open([](const std::optional<std::string>&) {}, why_not));
  EXPECT_EQ(why_not, "there is no thread of window messages");
}

}  // namespace
}  // namespace tessilo
