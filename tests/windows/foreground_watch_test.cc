// The foreground hook on a real desktop (under Wine, an X display): the
// foreground window of another program, then of this one, is reported by
// its image's name. Wine raises no foreground event of its own; the test
// raises it as Windows would (foreground_program.h).
#include "foreground_watch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "focused_window.h"
#include "foreground_program.h"

namespace tessilo {
namespace {

class Reports {
 public:
  ForegroundWatch::OnFocus callback() {
    return [this](const std::optional<std::string>& app) {
      std::lock_guard lock(mutex_);
      seen_.push_back(app.value_or("(unknown)"));
      changed_.notify_all();
    };
  }
  // Whether `app` is reported within a few seconds, while this thread's own
  // messages are dispatched.
  bool wait_for(const std::string& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return !seen_.empty() && seen_.back() == app; })) {
        return true;
      }
    }
    return false;
  }
  std::string seen() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& app : seen_) text += app + "; ";
    return text;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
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
