#include "midi/midi_input_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace tessilo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Remaining = MidiInputQueue::Remaining;
using Handler = std::function<void(std::span<const std::uint8_t> message, double deltatime)>;

// Stops the thread after what is queued and waits for its end.
void finish(MidiInputQueue& queue) {
  queue.stop(Remaining::kHandle);
  ASSERT_TRUE(queue.wait_stopped(std::chrono::seconds(30)));
}

struct Received {
  Bytes message;
  double deltatime;
  std::thread::id thread;
};

class Collector {
 public:
  void operator()(std::span<const std::uint8_t> message, double deltatime) {
    std::lock_guard lock(mutex_);
    received_.push_back(
        {Bytes(message.begin(), message.end()), deltatime, std::this_thread::get_id()});
  }
  Handler handler() {
    return [this](std::span<const std::uint8_t> message, double deltatime) {
      (*this)(message, deltatime);
    };
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
};

TEST(MidiInputQueue, HandlesEveryMessageInOrderOnItsOwnThread) {
  Collector collector;
  MidiInputQueue queue;
  queue.start(MessageSink::to(collector));
  for (std::uint8_t i = 0; i < 200; ++i) queue.push(Bytes{0x90, i, 100}, i * 0.5);
  finish(queue);
  auto received = collector.received();
  ASSERT_EQ(received.size(), 200u);
  for (std::uint8_t i = 0; i < 200; ++i) {
    EXPECT_EQ(received[i].message, (Bytes{0x90, i, 100}));
    EXPECT_EQ(received[i].deltatime, i * 0.5);
    EXPECT_NE(received[i].thread, std::this_thread::get_id());
  }
}

TEST(MidiInputQueue, KeepsShortAndEmptyMessagesAndTheFirstThreeBytesOfLongOnes) {
  Collector collector;
  MidiInputQueue queue;
  queue.start(MessageSink::to(collector));
  queue.push(Bytes{}, 0);
  queue.push(Bytes{0xF8}, 0);
  queue.push(Bytes{0xF0, 1, 2, 3, 4, 0xF7}, 0);
  finish(queue);
  auto received = collector.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].message, Bytes{});
  EXPECT_EQ(received[1].message, Bytes{0xF8});
  EXPECT_EQ(received[2].message, (Bytes{0xF0, 1, 2}));
}

TEST(MidiInputQueue, FullQueueCountsWhatItDropsAndKeepsTheTime) {
  testing::LogCapture log;
  Collector collector;
  MidiInputQueue queue(4);
  // Not started yet: four fit, the other sixteen are dropped.
  for (int i = 0; i < 20; ++i) queue.push(Bytes{0xC0, std::uint8_t(i)}, 1.0);
  queue.start(MessageSink::to(collector));
  while (collector.received().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The next message that fits carries the time of those dropped before it,
  // so that the time stamp still sums every delta time.
  queue.push(Bytes{0xC0, 99}, 1.0);
  finish(queue);
  auto received = collector.received();
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(received[i].deltatime, 1.0);
  EXPECT_EQ(received[4].message, (Bytes{0xC0, 99}));
  EXPECT_EQ(received[4].deltatime, 17.0);
  EXPECT_EQ(log.text(), "tessilo: ERROR - MIDI input queue full: 16 messages dropped\n");
}

TEST(MidiInputQueue, MessagesBeforeTheStartWaitForTheHandler) {
  MidiInputQueue queue;
  queue.push(Bytes{0x90, 60, 100}, 0.5);
  queue.push(Bytes{0x80, 60, 0}, 0.25);
  Collector collector;
  queue.start(MessageSink::to(collector));
  queue.push(Bytes{0xB0, 14, 127}, 1.0);
  finish(queue);
  auto received = collector.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].message, (Bytes{0x90, 60, 100}));
  EXPECT_EQ(received[0].deltatime, 0.5);
  EXPECT_EQ(received[1].message, (Bytes{0x80, 60, 0}));
  EXPECT_EQ(received[2].message, (Bytes{0xB0, 14, 127}));
}

TEST(MidiInputQueue, TheThreadStartHasRunOnTheThreadWhenStartReturns) {
  // What the thread start logs (the priority obtained) must come before the
  // line that says the program is ready.
  Collector collector;
  MidiInputQueue queue;
  std::thread::id started_on;
  queue.set_thread_start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    started_on = std::this_thread::get_id();
  });
  queue.start(MessageSink::to(collector));
  EXPECT_NE(started_on, std::thread::id());
  EXPECT_NE(started_on, std::this_thread::get_id());
  queue.push(Bytes{0x90, 60, 100}, 0);
  finish(queue);
  ASSERT_EQ(collector.received().size(), 1u);
  EXPECT_EQ(collector.received()[0].thread, started_on);
}

TEST(MidiInputQueue, RtMidiCallbackQueuesForTheThread) {
  Collector collector;
  MidiInputQueue queue;
  queue.start(MessageSink::to(collector));
  std::vector<unsigned char> message = {0xB0, 14, 127};
  MidiInputQueue::rtmidi_callback(0.25, &message, &queue);
  finish(queue);
  ASSERT_EQ(collector.received().size(), 1u);
  EXPECT_EQ(collector.received()[0].message, (Bytes{0xB0, 14, 127}));
}

TEST(MidiInputQueue, CountsEachMessageAtEachStep) {
  Collector collector;
  MidiInputQueue queue(4);
  std::vector<unsigned char> message = {0xF6};
  // Six calls into a queue of four: two are dropped before the start.
  for (int i = 0; i < 6; ++i) MidiInputQueue::rtmidi_callback(0.0, &message, &queue);
  queue.start(MessageSink::to(collector));
  finish(queue);
  MidiInputQueue::rtmidi_callback(0.0, &message, &queue);  // refused
  const MidiInputQueue::Counts counts = queue.counts();
  EXPECT_EQ(counts.callbacks, 7u);
  EXPECT_EQ(counts.pushed, 4u);
  EXPECT_EQ(counts.popped, 4u);
  EXPECT_EQ(counts.handled, 4u);
  EXPECT_EQ(collector.received().size(), 4u);
}

TEST(MidiInputQueue, PushFromAnotherThreadWhileHandling) {
  Collector collector;
  MidiInputQueue queue;
  queue.start(MessageSink::to(collector));
  std::thread producer([&] {
    for (int i = 0; i < 10000; ++i) {
      queue.push(Bytes{0x90, std::uint8_t(i & 0x7F), 1}, 0.001);
      if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  producer.join();
  finish(queue);
  EXPECT_EQ(collector.received().size(), 10000u);
}

// One message at a time, each waited for before the next is pushed: the
// handling thread goes to sleep between them, and every push must wake it.
// A lost wake-up leaves a message unhandled until the next one arrives (a
// note off that releases its key only when the player touches the controller
// again); this pushes nothing more until the message has been handled.
TEST(MidiInputQueue, EveryPushWakesTheSleepingThread) {
  std::atomic<int> handled{0};
  const auto count = [&](std::span<const std::uint8_t>, double) {
    handled.fetch_add(1, std::memory_order_release);
  };
  MidiInputQueue queue;
  queue.start(MessageSink::to(count));
  constexpr int kRounds = 20000;
  for (int round = 1; round <= kRounds; ++round) {
    queue.push(Bytes{0x80, 60, 0}, 0.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handled.load(std::memory_order_acquire) != round) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "message " << round << " of " << kRounds << " was not handled";
      std::this_thread::yield();
    }
  }
  finish(queue);
}

// Holds the handler in its first message until released.
class Gate {
 public:
  MessageSink sink(Collector& collector) {
    through_ = [this, record = collector.handler()](std::span<const std::uint8_t> message,
                                                    double deltatime) {
      hold();
      record(message, deltatime);
    };
    return MessageSink::to(through_);
  }
  // Called by a handler: waits there until the gate is opened.
  void hold() {
    entered_.store(true);
    while (!open_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void wait_entered() {
    while (!entered_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void open() { open_.store(true); }

 private:
  Handler through_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> open_{false};
};

TEST(MidiInputQueue, StopWithDropFinishesTheMessageInHandAndCountsTheRest) {
  for (Remaining first : {Remaining::kDrop, Remaining::kHandle}) {
    testing::LogCapture log;
    Collector collector;
    Gate gate;
    MidiInputQueue queue;
    queue.start(gate.sink(collector));
    for (std::uint8_t i = 0; i < 10; ++i) queue.push(Bytes{0xB0, 14, i}, 0.0);
    gate.wait_entered();
    // A stop that handles the rest, overtaken by one that drops it, drops it.
    queue.stop(first);
    EXPECT_FALSE(queue.wait_stopped(std::chrono::milliseconds(20)));
    queue.stop(Remaining::kDrop);
    gate.open();
    ASSERT_TRUE(queue.wait_stopped(std::chrono::seconds(30)));
    ASSERT_EQ(collector.received().size(), 1u);
    EXPECT_EQ(collector.received()[0].message, (Bytes{0xB0, 14, 0}));
    EXPECT_EQ(log.text(), "tessilo: ERROR - Ending at once: 9 queued MIDI messages dropped\n");
  }
}

// Once the end has begun, what the input still delivers is refused: the
// messages queued before it are all that is handled.
TEST(MidiInputQueue, FromTheStopOnPushesAreRefusedAndCounted) {
  for (Remaining remaining : {Remaining::kHandle, Remaining::kDrop}) {
    testing::LogCapture log;
    Collector collector;
    Gate gate;
    MidiInputQueue queue;
    queue.start(gate.sink(collector));
    queue.push(Bytes{0xB0, 14, 0}, 0.0);
    queue.push(Bytes{0xB0, 14, 1}, 0.0);
    gate.wait_entered();
    queue.stop(remaining);
    queue.push(Bytes{0xB0, 14, 2}, 0.0);
    queue.push(Bytes{0xB0, 14, 3}, 0.0);
    gate.open();
    ASSERT_TRUE(queue.wait_stopped(std::chrono::seconds(30)));
    queue.push(Bytes{0xB0, 14, 4}, 0.0);
    std::vector<Bytes> handled;
    for (const Received& received : collector.received()) handled.push_back(received.message);
    EXPECT_EQ(handled, remaining == Remaining::kHandle
                           ? (std::vector<Bytes>{{0xB0, 14, 0}, {0xB0, 14, 1}})
                           : (std::vector<Bytes>{{0xB0, 14, 0}}));
    EXPECT_EQ(queue.refused(), 3u);
    EXPECT_EQ(log.text(), remaining == Remaining::kHandle
                              ? ""
                              : "tessilo: ERROR - Ending at once: 1 queued MIDI message dropped\n");
  }
}

// With nothing queued, there is nothing to tell.
TEST(MidiInputQueue, AnEndThatDropsNothingSaysNothing) {
  testing::LogCapture log;
  Collector collector;
  MidiInputQueue queue;
  queue.start(MessageSink::to(collector));
  queue.stop(Remaining::kDrop);
  ASSERT_TRUE(queue.wait_stopped(std::chrono::seconds(30)));
  EXPECT_EQ(log.text(), "");
}

TEST(MidiInputQueue, TasksRunOnTheThreadAfterTheMessagesQueuedBeforeThem) {
  Collector collector;
  Gate gate;
  MidiInputQueue queue;
  queue.start(gate.sink(collector));
  queue.push(Bytes{0x90, 60, 100}, 0.0);
  queue.push(Bytes{0x90, 61, 100}, 0.0);
  gate.wait_entered();
  std::size_t seen_by_task = 0;
  std::thread::id task_thread;
  queue.run_on_thread([&] {
    seen_by_task = collector.received().size();
    task_thread = std::this_thread::get_id();
  });
  gate.open();
  finish(queue);
  EXPECT_EQ(seen_by_task, 2u);
  EXPECT_EQ(task_thread, collector.received()[0].thread);
}

// Messages and tasks in the one order in which they were handed over: a task
// handed over after a message runs after it, and before every message pushed
// after it, whether the thread sleeps, is busy with a message, or has not
// started yet.
TEST(MidiInputQueue, TasksRunInTheirPlaceAmongTheMessages) {
  enum class Timing { kBeforeTheStart, kWhileAMessageIsInHand };
  for (Timing timing : {Timing::kBeforeTheStart, Timing::kWhileAMessageIsInHand}) {
    SCOPED_TRACE(timing == Timing::kBeforeTheStart ? "before the start" : "while handling");
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(what));
    };
    Gate gate;
    const Handler record = [&](std::span<const std::uint8_t> message, double) {
      note("message " + std::to_string(message[1]));
    };
    const Handler held_at_first = [&](std::span<const std::uint8_t> message, double deltatime) {
      if (message[1] == 0) gate.hold();
      record(message, deltatime);
    };
    MidiInputQueue queue;
    if (timing == Timing::kWhileAMessageIsInHand) queue.start(MessageSink::to(held_at_first));
    queue.push(Bytes{0x90, 0, 100}, 0.0);
    if (timing == Timing::kWhileAMessageIsInHand) gate.wait_entered();
    queue.push(Bytes{0x90, 1, 100}, 0.0);
    queue.run_on_thread([&] { note("task A"); });
    queue.push(Bytes{0x90, 2, 100}, 0.0);
    queue.run_on_thread([&] { note("task B"); });
    queue.run_on_thread([&] { note("task C"); });
    queue.push(Bytes{0x90, 3, 100}, 0.0);
    if (timing == Timing::kBeforeTheStart) queue.start(MessageSink::to(record));
    gate.open();
    finish(queue);
    EXPECT_EQ(order, (std::vector<std::string>{"message 0", "message 1", "task A", "message 2",
                                               "task B", "task C", "message 3"}));
  }
}

// The clock that stamps the messages of a queue under test: it stands still
// until the test sets it.
std::atomic<std::chrono::milliseconds::rep> g_clock_ms{0};
MidiInputQueue::Clock::time_point test_clock() noexcept {
  return MidiInputQueue::Clock::time_point(std::chrono::milliseconds(g_clock_ms.load()));
}

// A backlog is told once its oldest message is more than a second old, and
// told again only after the queue has been empty.
TEST(MidiInputQueue, ABacklogIsToldOnceUntilTheQueueHasBeenEmpty) {
  testing::LogCapture log;
  g_clock_ms = 0;
  Collector collector;
  Gate second_round;
  Gate third_round;
  const Handler record = [&](std::span<const std::uint8_t> message, double deltatime) {
    if (message[2] == 2) second_round.hold();
    if (message[2] == 5) third_round.hold();
    collector(message, deltatime);
  };
  MidiInputQueue queue(MidiInputQueue::kDefaultCapacity, test_clock);
  const auto push = [&](std::uint8_t value) { queue.push(Bytes{0xB0, 14, value}, 0.0); };
  const auto wait_handled = [&](std::size_t count) {
    while (collector.received().size() < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // Young enough: a second is not more than a second.
  push(0);
  push(1);
  g_clock_ms = 1000;
  queue.start(MessageSink::to(record));
  wait_handled(2);
  EXPECT_EQ(log.text(), "");

  // Two wait behind a slow key step; the second of them is as old as the
  // first, and is not told of again.
  push(2);
  second_round.wait_entered();
  push(3);
  push(4);
  g_clock_ms = 2500;
  second_round.open();
  wait_handled(5);
  EXPECT_EQ(log.text(),
            "tessilo: WARNING - 2 MIDI messages are waiting; the oldest came 1.5 s ago\n");
  log.clear();

  // The queue was empty: a new backlog is told again.
  push(5);
  third_round.wait_entered();
  push(6);
  push(7);
  push(8);
  g_clock_ms = 4270;
  third_round.open();
  finish(queue);
  EXPECT_EQ(collector.received().size(), 9u);
  EXPECT_EQ(log.text(),
            "tessilo: WARNING - 3 MIDI messages are waiting; the oldest came 1.8 s ago\n");
}

TEST(MidiInputQueue, AQueueNeverStartedStopsAtOnce) {
  MidiInputQueue queue;
  queue.push(Bytes{0x90, 60, 100}, 0.0);
  queue.stop(Remaining::kHandle);
  EXPECT_TRUE(queue.wait_stopped(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tessilo
