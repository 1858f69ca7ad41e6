#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "focus/focus_source.h"
#include "tests/support/report_log.h"

// Last: Xlib defines macros such as None and Bool that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessilo {
namespace {

using namespace std::chrono_literals;

// What a source reported, for waiting on from the test's thread.
class Reports {
 public:
  FocusSource::Report report() { return log_.callback(); }
  // Whether `names` is reported within five seconds (or was already, last).
  bool wait_for(const std::vector<std::string>& names) {
    return log_.wait_for_last(AppFocus{names}, 5s);
  }
  std::size_t count() { return log_.count(); }

 private:
  testing::ReportLog<AppFocus> log_;
};

// Top-level windows of a WM_CLASS each, on a connection of the test's own,
// without a window manager: the focus is set with XSetInputFocus.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY)";
    // Xvfb now and then resets a connection that follows another's close.
    for (int attempt = 0; attempt < 20 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) usleep(50000);
    }
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    for (Window window : windows_) XDestroyWindow(display_, window);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display_);
  }

  // A mapped top-level window, with WM_CLASS when `instance` is not empty.
  Window open(const std::string& instance, const std::string& app_class, Window parent = 0) {
    Window window = XCreateSimpleWindow(display_, parent ? parent : DefaultRootWindow(display_), 0,
                                        0, 100, 100, 0, 0, 0);
    if (!instance.empty()) {
      XClassHint hint = {const_cast<char*>(instance.c_str()), const_cast<char*>(app_class.c_str())};
      XSetClassHint(display_, window, &hint);
    }
    XSelectInput(display_, window, StructureNotifyMask);
    XMapWindow(display_, window);
    XEvent event;
    do {
      XWindowEvent(display_, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    if (!parent) windows_.push_back(window);
    return window;
  }

  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // Starts following the focus into reports_.
  void follow() {
    source_ = make_focus_source();
    ASSERT_EQ(source_->start(reports_.report()), std::nullopt);
  }

  Display* display_ = nullptr;
  std::vector<Window> windows_;
  Reports reports_;
  std::unique_ptr<FocusSource> source_;  // after reports_: ends first
};

TEST_F(Windows, TheInputFocusIsFollowedToTheWindowsMadeBeforeAndAfterTheStart) {
  const Window before = open("one", "One");
  focus(before);
  ASSERT_NO_FATAL_FAILURE(follow());
  EXPECT_TRUE(reports_.wait_for({"one", "One"}));

  const Window after = open("two", "Two");
  focus(after);
  EXPECT_TRUE(reports_.wait_for({"two", "Two"}));
  focus(before);
  EXPECT_TRUE(reports_.wait_for({"one", "One"}));
  focus(PointerRoot);
  EXPECT_TRUE(reports_.wait_for({}));
}

TEST_F(Windows, AChildWithTheFocusIsNamedByItsTopLevelWindow) {
  const Window top = open("outer", "Outer");
  const Window child = open("", "", top);
  ASSERT_NO_FATAL_FAILURE(follow());
  focus(child);
  EXPECT_TRUE(reports_.wait_for({"outer", "Outer"}));
}

TEST_F(Windows, TheWindowManagersActiveWindowCountsWhereItIsSet) {
  const Window focused = open("focused", "Focused");
  const Window active = open("active", "Active");
  focus(focused);
  // What a window manager keeps on the root window (EWMH).
  const Atom property = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  auto set_active = [&](Window window) {
    const unsigned long value = window;
    XChangeProperty(display_, DefaultRootWindow(display_), property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display_, False);
  };
  set_active(active);
  ASSERT_NO_FATAL_FAILURE(follow());
  EXPECT_TRUE(reports_.wait_for({"active", "Active"}));
  set_active(focused);
  EXPECT_TRUE(reports_.wait_for({"focused", "Focused"}));
  set_active(0);
  EXPECT_TRUE(reports_.wait_for({}));
  XDeleteProperty(display_, DefaultRootWindow(display_), property);
  XSync(display_, False);
}

// The source reads the names of a window with round trips, during which Xlib
// queues the events that come meanwhile: the last change of a quick run must
// still be seen, not left in that queue until some later event.
TEST_F(Windows, TheLastOfManyQuickChangesIsReported) {
  const Window one = open("one", "One");
  const Window two = open("two", "Two");
  const Window last = open("last", "Last");
  focus(one);
  ASSERT_NO_FATAL_FAILURE(follow());
  EXPECT_TRUE(reports_.wait_for({"one", "One"}));
  for (int round = 0; round < 20; ++round) {
    for (int change = 0; change < 20; ++change) {
      XSetInputFocus(display_, change % 2 ? one : two, RevertToPointerRoot, CurrentTime);
      XFlush(display_);
    }
    const bool odd = round % 2 != 0;
    focus(odd ? one : last);
    ASSERT_TRUE(odd ? reports_.wait_for({"one", "One"}) : reports_.wait_for({"last", "Last"}))
        << "round " << round;
  }
}

TEST_F(Windows, NoReportComesAfterTheSourceIsDestroyed) {
  const Window window = open("one", "One");
  focus(window);
  ASSERT_NO_FATAL_FAILURE(follow());
  EXPECT_TRUE(reports_.wait_for({"one", "One"}));
  source_.reset();
  const std::size_t reported = reports_.count();
  focus(open("two", "Two"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports_.count(), reported);
}

}  // namespace
}  // namespace tessilo
