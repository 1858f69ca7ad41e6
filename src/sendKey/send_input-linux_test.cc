/*
 * Checks the Linux key senders without a real input device. A pipe takes the place of uinput, so
 * PressKey, ReleaseKey and SendInput can be followed down to the raw events that come out. Further
 * tests cover a descriptor that refuses writes, the errors of OpenUinputKeyboard, and the combined
 * error when neither uinput nor XTEST can be bound. The binding tests change DISPLAY for the whole
 * process and restore it afterwards, and they skip themselves where the uinput device is writable.
 */
#include "sendKey/send_input-linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sendKey/send_key.h"
#include "tests/support/scratch_directory.h"

namespace sendKey {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Event = std::tuple<std::uint16_t, std::uint16_t, std::int32_t>;

// Stands in for /dev/uinput, which needs a kernel module and privileges: a
// pipe, whose other end gives back the events as they were written.
class UinputSendInputTest : public ::testing::Test {
 protected:
  // The sender owns the write end and closes it in its destructor, so the fixture keeps only the
  // read end. O_NONBLOCK matters for events(): without it, reading a drained pipe would hang while
  // the write end is open.
  UinputSendInputTest() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end_ = fds[0];
    send_input_ = std::make_unique<UinputSendInput>(fds[1]);
  }
  ~UinputSendInputTest() override { close(read_end_); }

  // The events written since the last call.
  std::vector<Event> events() {
    std::vector<Event> events;
    input_event event;
    // An empty pipe makes read return -1, which ends the loop. The timestamp is dropped, as tests
    // compare only type, code and value.
    while (read(read_end_, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
      events.emplace_back(event.type, event.code, event.value);
    }
    return events;
  }

  int read_end_ = -1;
  std::unique_ptr<UinputSendInput> send_input_;
};

// A value of 1 is a press and 0 a release.
constexpr Event Key(std::uint16_t code, std::int32_t value) { return {EV_KEY, code, value}; }
constexpr Event SYNC{EV_SYN, SYN_REPORT, 0};

TEST_F(UinputSendInputTest, EachKeyEventIsFollowedBySync) {
  PressKey(0x1E, *send_input_);
  ReleaseKey(0x1E, *send_input_);
  PressKey(0xE048, *send_input_);
  ReleaseKey(0xE048, *send_input_);
  PressKey(0x48, *send_input_);
  // 0x1E becomes key 30. 0xE048 travels as 0x48 with the extended flag and becomes 103, while
  // plain 0x48 becomes 72, so a lost flag would show up here.
  EXPECT_THAT(events(), ElementsAre(Key(30, 1), SYNC, Key(30, 0), SYNC, Key(103, 1), SYNC,
                                    Key(103, 0), SYNC, Key(72, 1), SYNC));
}

TEST_F(UinputSendInputTest, InsertsNothingForACodeWithoutKeyOrAWrongRecordSize) {
  Input inputs[2];
  std::memset(inputs, 0, sizeof inputs);
  for (auto& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ii.ki.dwFlags = KEYEVENTF_SCANCODE;
  }
  inputs[0].ii.ki.wScan = 0x1E;
  inputs[1].ii.ki.wScan = 0x00;  // no key

  // Each of these four calls has one reason to insert nothing: a scan code without a key, then
  // sizes that are too small, too large and zero.
  EXPECT_EQ(send_input_->SendInput(1, &inputs[1], sizeof(Input)), 0u);
  EXPECT_EQ(send_input_->SendInput(1, &inputs[0], sizeof(KeyBdInput)), 0u);
  EXPECT_EQ(send_input_->SendInput(1, &inputs[0], sizeof(Input) + 8), 0u);
  EXPECT_EQ(send_input_->SendInput(1, &inputs[0], 0), 0u);
  // Not even a lone sync may have been written.
  EXPECT_TRUE(events().empty());

  // The keyless second record is left out of the count, and the first still goes through.
  EXPECT_EQ(send_input_->SendInput(2, inputs, sizeof(Input)), 1u);
  EXPECT_THAT(events(), ElementsAre(Key(30, 1), SYNC));

  // Several records go one event at a time, each with its own sync.
  inputs[1] = inputs[0];
  // The copied record differs only in this flag, which turns the press into a release.
  inputs[1].ii.ki.dwFlags |= KEYEVENTF_KEYUP;
  EXPECT_EQ(send_input_->SendInput(2, inputs, sizeof(Input)), 2u);
  EXPECT_THAT(events(), ElementsAre(Key(30, 1), SYNC, Key(30, 0), SYNC));
}

// A device that refuses every write: a file opened for reading only.
TEST(UinputRefusalTest, AnEventTheDeviceRefusesIsNotCounted) {
  const tessilo::testing::TemporaryDirectory dir;
  const std::string path = (dir.path() / "device").string();
  { std::ofstream(path) << ""; }
  // Writing to a read-only descriptor fails with EBADF whatever the user's privileges, so this
  // also holds for root. The sender takes over the descriptor and closes it.
  UinputSendInput send_input(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // False means refused: SendInput returned 0 although the platform has a key for 0x1E.
  EXPECT_NO_THROW(EXPECT_FALSE(PressKey(0x1E, send_input)));
  Input input;
  std::memset(&input, 0, sizeof input);
  input.type = INPUT_KEYBOARD;
  input.ii.ki.wScan = 0x1E;
  input.ii.ki.dwFlags = KEYEVENTF_SCANCODE;
  EXPECT_EQ(send_input.SendInput(1, &input, sizeof(Input)), 0u);
}

TEST(OpenUinputKeyboardTest, SaysWhyTheDeviceCannotBeOpened) {
  const tessilo::testing::TemporaryDirectory dir;
  const std::string missing = (dir.path() / "uinput").string();
  try {
    // Opening the path fails before any device set-up starts.
    OpenUinputKeyboard(missing);
    FAIL() << "opened " << missing;
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(),
                HasSubstr("cannot open " + missing + " for writing: No such file or directory"));
    EXPECT_THAT(error.what(), HasSubstr("write access to " + missing));
  }

  // A file that is no uinput device opens but refuses the device set-up.
  const std::string plain_file = (dir.path() / "file").string();
  { std::ofstream(plain_file) << "x"; }
  try {
    OpenUinputKeyboard(plain_file);
    FAIL() << "set up " << plain_file;
  } catch (const std::runtime_error& error) {
    // The match begins at the path, so it doesn't depend on which set-up step was refused.
    EXPECT_THAT(error.what(), HasSubstr(plain_file + " failed: "));
  }
}

// Sets or unsets an environment variable for the object's lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable changes.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // An empty optional means the variable was unset. One that was set to an empty string comes
    // back as empty, not unset.
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(BindPlatformSendInputTest, NamesBothBackEndsAndWhyEachFailed) {
  if (access(UINPUT_PATH, W_OK) == 0) GTEST_SKIP() << UINPUT_PATH << " is writable here";
  // Unset and empty DISPLAY must give the same reason, whereas a display that can't be reached is
  // named in the message.
  const struct {
    const char* display;
    const char* reason;
  } kCases[] = {
      {nullptr, "XTEST: DISPLAY is not set"},
      {"", "XTEST: DISPLAY is not set"},
      {":31999", "XTEST: cannot open X display ':31999'"},
  };
  for (const auto& c : kCases) {
    // Built anew for each case, so the old value is back before the next one starts.
    const ScopedEnvironment display("DISPLAY", c.display);
    try {
      BindPlatformSendInput();
      FAIL() << "bound with DISPLAY " << (c.display ? c.display : "unset");
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("cannot send keys: uinput: cannot open /dev/uinput for "
                                          "writing: "));
      EXPECT_THAT(error.what(), HasSubstr("write access to /dev/uinput"));
      EXPECT_THAT(error.what(), HasSubstr(c.reason));
    }
  }
}

TEST(BindPlatformSendInputTest, LoadFailsWithTheSameDescription) {
  if (access(UINPUT_PATH, W_OK) == 0) GTEST_SKIP() << UINPUT_PATH << " is writable here";
  const ScopedEnvironment display("DISPLAY", nullptr);
  try {
    // Load stores a binding only after BindPlatformSendInput returns, so its exception reaches the
    // caller unchanged.
    Load();
    FAIL() << "loaded without uinput and DISPLAY";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot send keys: uinput: "));
    EXPECT_THAT(error.what(), HasSubstr("XTEST: DISPLAY is not set"));
  }
}

}  // namespace
}  // namespace sendKey
