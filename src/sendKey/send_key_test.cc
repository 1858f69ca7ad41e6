#include "sendKey/send_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "sendKey/send_input.h"
#include "tests/support/recording_send_input.h"

namespace sendKey {
namespace {

using std::chrono::milliseconds;

enum class Direction { kPress, kRelease };

// The 64-bit Windows INPUT of one keyboard event, written out byte by byte:
// type at 0, ki.wVk at 8, ki.wScan at 10, ki.dwFlags at 12, ki.time at 16,
// ki.dwExtraInfo at 24, everything else zero.
InputBytes ExpectedBytes(std::uint16_t scan, std::uint32_t flags) {
  InputBytes bytes{};
  bytes[0] = 1;
  bytes[10] = static_cast<unsigned char>(scan & 0xFF);
  bytes[11] = static_cast<unsigned char>(scan >> 8);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<unsigned char>(flags >> (8 * i));
  return bytes;
}

class SendKeyTest : public ::testing::Test {
 protected:
  RecordingSendInput recorder_;
};

TEST_F(SendKeyTest, SendsOneScanCodeRecordPerCall) {
  const struct {
    ScanCode code;
    Direction direction;
    std::uint16_t scan;
    std::uint32_t flags;
  } kCases[] = {
      {0x1E, Direction::kPress, 0x1E, 0x0008},
      {0x1E, Direction::kRelease, 0x1E, 0x000A},
      {0, Direction::kPress, 0x0000, 0x0008},
      {0xFFFF, Direction::kPress, 0xFFFF, 0x0008},
      // Wider and negative codes are cut to their low 16 bits.
      {0x1001E, Direction::kPress, 0x001E, 0x0008},
      {0x7FFFFFFFFFFF002A, Direction::kRelease, 0x002A, 0x000A},
      {-1, Direction::kPress, 0xFFFF, 0x0008},
      {-1, Direction::kRelease, 0xFFFF, 0x000A},
      {-0x10000, Direction::kPress, 0x0000, 0x0008},
      {INT64_MIN, Direction::kPress, 0x0000, 0x0008},
      // E0 codes go as their low byte with the extended-key flag.
      {0xE048, Direction::kPress, 0x48, 0x0009},
      {0xE048, Direction::kRelease, 0x48, 0x000B},
      {0xE01D, Direction::kPress, 0x1D, 0x0009},
      {0xE05D, Direction::kRelease, 0x5D, 0x000B},
      {0xE000, Direction::kPress, 0x00, 0x0009},
      {0xE0FF, Direction::kPress, 0xFF, 0x0009},
      {0x1E048, Direction::kPress, 0x48, 0x0009},
      {-0x1FB8, Direction::kPress, 0x48, 0x0009},  // 0xE048 modulo 65536
      // Any other high byte goes unchanged, and so do the flags.
      {0xE0, Direction::kPress, 0x00E0, 0x0008},
      {0xE148, Direction::kPress, 0xE148, 0x0008},
      {0xE148, Direction::kRelease, 0xE148, 0x000A},
      {0xDF48, Direction::kPress, 0xDF48, 0x0008},
      {0x1234, Direction::kRelease, 0x1234, 0x000A},
      {0xFF48, Direction::kPress, 0xFF48, 0x0008},
      {0x0148, Direction::kPress, 0x0148, 0x0008},
  };
  for (const auto& c : kCases) {
    recorder_.Clear();
    if (c.direction == Direction::kPress) {
      PressKey(c.code, recorder_);
    } else {
      ReleaseKey(c.code, recorder_);
    }
    const auto calls = recorder_.calls();
    ASSERT_EQ(calls.size(), 1u) << c.code;
    EXPECT_EQ(calls[0].cInputs, 1u) << c.code;
    EXPECT_EQ(calls[0].cbSize, 40) << c.code;
    ASSERT_EQ(calls[0].inputs.size(), 1u) << c.code;
    EXPECT_EQ(BytesOf(calls[0].inputs[0]), ExpectedBytes(c.scan, c.flags))
        << std::hex << "code 0x" << c.code << " scan 0x" << c.scan << " flags 0x" << c.flags;
  }
}

TEST_F(SendKeyTest, TapPressesPausesReleasesAndPauses) {
  const auto start = std::chrono::steady_clock::now();
  KeyStroke(0x1E, recorder_);
  const auto end = std::chrono::steady_clock::now();

  const auto calls = recorder_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(BytesOf(calls[0].inputs.at(0)), ExpectedBytes(0x1E, 0x0008));
  EXPECT_EQ(BytesOf(calls[1].inputs.at(0)), ExpectedBytes(0x1E, 0x000A));
  // Pauses are lower bounds: a busy machine may sleep longer.
  EXPECT_GE(calls[1].time - calls[0].time, milliseconds(100));
  EXPECT_GE(end - calls[1].time, milliseconds(100));
  EXPECT_LE(calls[0].time - start, milliseconds(100));
}

TEST_F(SendKeyTest, TapOfAnExtendedKeyKeepsTheFlagOnBothEvents) {
  KeyStroke(0xE050, recorder_);
  const auto inputs = recorder_.inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(BytesOf(inputs[0]), ExpectedBytes(0x50, 0x0009));
  EXPECT_EQ(BytesOf(inputs[1]), ExpectedBytes(0x50, 0x000B));
}

// A SendInput that inserts nothing: the system refuses the events, or, with
// `has_key` false, the platform has no key for them.
class RefusingSendInput : public SendInputFunction {
 public:
  explicit RefusingSendInput(bool has_key) : has_key_(has_key) {}
  std::uint32_t SendInput(std::uint32_t, Input*, std::int32_t) override {
    ++calls;
    return 0;
  }
  bool HasKey(const Input&) const override { return has_key_; }
  int calls = 0;

 private:
  bool has_key_;
};

TEST(SendKeyFailureTest, ARefusedEventIsReportedAndNoError) {
  RefusingSendInput refusing(/*has_key=*/true);
  EXPECT_FALSE(PressKey(0x1E, refusing));
  EXPECT_FALSE(ReleaseKey(0x1E, refusing));
  EXPECT_EQ(refusing.calls, 2);

  // A code without a key on the platform is not refused: nothing is down.
  RefusingSendInput keyless(/*has_key=*/false);
  EXPECT_TRUE(PressKey(0x1E, keyless));
  EXPECT_TRUE(ReleaseKey(0x1E, keyless));

  RecordingSendInput recorder;
  EXPECT_TRUE(PressKey(0x1E, recorder));
  EXPECT_TRUE(ReleaseKey(0x1E, recorder));
}

// Nothing in this test program loads the key sender.
TEST(SendKeyFailureTest, SendingWithoutABindingIsAProgrammingError) {
  EXPECT_THROW(PressKey(0x1E), std::logic_error);
  EXPECT_THROW(ReleaseKey(0x1E), std::logic_error);
}

TEST(RecordingSendInputTest, RecordsAWrongRecordSizeWithoutReadingRecords) {
  RecordingSendInput recorder;
  Input input{};
  EXPECT_EQ(recorder.SendInput(1, &input, 28), 0u);
  EXPECT_EQ(recorder.SendInput(1, &input, sizeof(Input)), 1u);
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].cbSize, 28);
  EXPECT_TRUE(calls[0].inputs.empty());
  EXPECT_EQ(calls[1].inputs.size(), 1u);
  EXPECT_TRUE(recorder.WaitForCalls(2, milliseconds(0)));
  EXPECT_FALSE(recorder.WaitForCalls(3, milliseconds(1)));
}

}  // namespace
}  // namespace sendKey
