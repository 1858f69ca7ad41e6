/*
 * Runs the real watch against a small compositor on a Unix socket in a temporary directory. The
 * test plays the compositor's side step by step: it accepts the connection, reads the requests,
 * sends answers and events, and waits for the report each should cause. Reports arrive on the
 * watch's thread, so they go through a log that the test waits on. Waiting for one report before
 * sending the next message keeps the expected numbering fixed.
 */
#include "focus/sway_focus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "tests/support/report_log.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using sway::AppNames;
using sway::MessageType;

// The compositor's end of the socket: takes one client and speaks to it.
class FakeCompositor {
 public:
  // Listening starts here, so a client can connect before accept() is called: the connection waits
  // in the backlog. The tests need this, as they open the watch and accept on the same thread.
  explicit FakeCompositor(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array, which is zeroed, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
  }
  ~FakeCompositor() {
    hang_up();
    ::close(listener_);
  }
  void accept() { client_ = ::accept(listener_, nullptr, nullptr); }
  // The next request the client sent.
  sway::Message request() {
    while (true) {
      // Looks at bytes already read before receiving more: the client's two requests can arrive
      // together, and the second then waits in the reader for the next call.
      if (auto message = reader_.next()) return *message;
      char buffer[512];
      const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
      // An ended connection gives an empty message, so the caller's comparison decides instead of
      // the loop running on.
      if (got <= 0) return {};
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  void send(MessageType type, const std::string& payload) {
    const std::string bytes = sway::encode(type, payload);
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void hang_up() {
    if (client_ >= 0) ::close(client_);
    // Makes a second call harmless, such as the destructor's after a test has hung up itself.
    client_ = -1;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  sway::MessageReader reader_;
};

class Focuses {
 public:
  SwayFocusWatch::OnFocus callback() { return log_.callback(); }
  // Waits for the `count`th report and returns it.
  AppNames wait_for(std::size_t count) {
    log_.wait_until([&](const std::vector<AppNames>& seen) { return seen.size() >= count; },
                    std::chrono::seconds(10));
    const std::vector<AppNames> seen = log_.reports();
    return seen.size() >= count ? seen[count - 1] : AppNames{"(none)"};
  }
  std::size_t count() { return log_.count(); }

 private:
  testing::ReportLog<AppNames> log_;
};

// The focus sits one level below the workspace, so the name is found only by going down into
// "nodes".
std::string focused_view(const char* app_id) {
  return std::string(R"({"type": "workspace", "focused": false, "nodes": [)"
                     R"({"type": "con", "focused": true, "app_id": ")") +
         app_id + R"(", "nodes": []}]})";
}

// The order of the members matters: the path is built from the directory, and the compositor binds
// to the path when it is constructed.
class SwayFocusWatchTest : public ::testing::Test {
 protected:
  testing::TemporaryDirectory dir_;
  std::string path_ = (dir_.path() / "sway-ipc.sock").string();
  FakeCompositor compositor_{path_};
  Focuses focuses_;
};

TEST_F(SwayFocusWatchTest, SubscribesAsksForTheTreeAndFollowsTheFocus) {
  std::string why_not;
  auto watch = SwayFocusWatch::open(path_, focuses_.callback(), why_not);
  ASSERT_TRUE(watch) << why_not;
  compositor_.accept();
  const sway::Message subscribe = compositor_.request();
  EXPECT_EQ(subscribe.type, static_cast<std::uint32_t>(MessageType::kSubscribe));
  EXPECT_EQ(subscribe.payload, R"(["window","workspace"])");
  EXPECT_EQ(compositor_.request().type, static_cast<std::uint32_t>(MessageType::kGetTree));

  // The answer to the subscription names no focus, so the first report is the one from the tree.
  compositor_.send(MessageType::kSubscribe, R"({"success": true})");
  compositor_.send(MessageType::kGetTree, focused_view("one"));
  EXPECT_EQ(focuses_.wait_for(1), AppNames{"one"});
  compositor_.send(MessageType::kWindowEvent,
                   R"({"change": "focus", "container": {"app_id": "two", "focused": true}})");
  EXPECT_EQ(focuses_.wait_for(2), AppNames{"two"});

  // The last view of a workspace closes: no focus event, the tree tells.
  compositor_.send(MessageType::kWindowEvent,
                   R"({"change": "close", "container": {"app_id": "two"}})");
  EXPECT_EQ(compositor_.request().type, static_cast<std::uint32_t>(MessageType::kGetTree));
  // The workspace itself has the focus and carries no app_id, which gives a report with no names.
  compositor_.send(MessageType::kGetTree, R"({"type": "workspace", "focused": true})");
  EXPECT_EQ(focuses_.wait_for(3), AppNames{});

  // The compositor leaves: the focus is on no known view.
  compositor_.send(MessageType::kWindowEvent,
                   R"({"change": "focus", "container": {"app_id": "three"}})");
  EXPECT_EQ(focuses_.wait_for(4), AppNames{"three"});
  compositor_.hang_up();
  // This empty report comes from the end of the socket, with no message behind it.
  EXPECT_EQ(focuses_.wait_for(5), AppNames{});
}

TEST_F(SwayFocusWatchTest, TheWatchStopsWithoutAReport) {
  std::string why_not;
  auto watch = SwayFocusWatch::open(path_, focuses_.callback(), why_not);
  ASSERT_TRUE(watch) << why_not;
  compositor_.accept();
  // The destructor joins the thread, so the count below can no longer change. The closing of the
  // socket by the watch itself must not look like a compositor that left.
  watch.reset();
  EXPECT_EQ(focuses_.count(), 0u);
}

TEST_F(SwayFocusWatchTest, ASocketThatTakesNoConnectionIsNamed) {
  std::string why_not;
  // Nothing exists at this path, so connect() fails and the system's own error text is passed on.
  EXPECT_FALSE(SwayFocusWatch::open(path_ + ".missing", focuses_.callback(), why_not));
  EXPECT_EQ(why_not, "No such file or directory");
}

}  // namespace
}  // namespace tessilo
