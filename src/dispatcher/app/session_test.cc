#include "app/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sendKey/send_input.h"
#include "sendKey/send_key.h"
#include "tests/support/fake_focus_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
using Remaining = MidiInputQueue::Remaining;

// How long a test waits for the handling thread before it fails.
constexpr auto PATIENCE = std::chrono::seconds(30);

// What the fakes were asked to do, in order, and on which thread.
class Calls {
 public:
  void add(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(call), std::this_thread::get_id()});
    }
    changed_.notify_all();
  }

  Names list() const {
    std::lock_guard lock(mutex_);
    Names out;
    for (const auto& call : calls_) out.push_back(call.text);
    return out;
  }

  // Waits until `text` has been called; false if it was not within PATIENCE.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, PATIENCE, [&] { return find(text) != calls_.end(); });
  }

  // The thread of the first call `text`; a default id when there was none.
  std::thread::id thread_of(const std::string& text) const {
    std::lock_guard lock(mutex_);
    auto call = find(text);
    return call == calls_.end() ? std::thread::id() : call->thread;
  }

 private:
  struct Call {
    std::string text;
    std::thread::id thread;
  };

  std::vector<Call>::const_iterator find(const std::string& text) const {
    return std::find_if(calls_.begin(), calls_.end(),
                        [&](const Call& call) { return call.text == text; });
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// A MIDI input whose port list the test sets; it delivers what the test gives
// it to the queue, as a MIDI library's callback would.
class FakeInput : public MidiInput {
 public:
  FakeInput(Calls& calls, PortKind kind, PortNaming naming, std::string opened, const Names& ports,
            MidiInputQueue& queue)
      : calls_(calls),
        kind_(kind),
        naming_(naming),
        opened_{std::move(opened), ""},
        ports_(ports),
        queue_(queue) {}

  // The queue that the input delivers to must still be there, and idle.
  ~FakeInput() override {
    calls_.add(queue_.wait_stopped(std::chrono::milliseconds(0)) ? "input released"
                                                                 : "input released early");
  }

  PortKind kind() const override { return kind_; }
  PortNaming naming() const override { return naming_; }
  FailureDisposal disposal_on_failure() const override { return FailureDisposal::kDestroy; }
  std::vector<ListedPort> ports() override {
    calls_.add("ports");
    std::vector<ListedPort> out;
    for (const auto& name : ports_) out.push_back({name, ""});
    return out;
  }
  ListedPort opened_port() const override { return opened_; }
  ClientThreads client_threads() override { return {}; }
  bool connection_ended() override { return std::exchange(connection_ended_, false); }
  bool opened_port_connected() override { return !disconnected_; }
  bool reopen(std::size_t index) override {
    const bool fails = failing_reopens_ > 0;
    if (fails) --failing_reopens_;
    calls_.add(fmt::format("reopen {}{}", index, fails ? " failed" : ""));
    if (!fails) {
      opened_ = {ports_.at(index), ""};
      disconnected_ = false;
    }
    return !fails;
  }
  void close_port() override {
    calls_.add("close_port");
    if (on_close_) deliver(*on_close_);
  }

  void deliver(const Bytes& message) { queue_.push(message, 0.0); }
  // Delivered while the port closes, as a back end's callback may still run
  // until the closing returns.
  void deliver_on_close(const Bytes& message) { on_close_ = message; }
  // The next `count` reopens fail, as a back end reports it.
  void fail_reopens(int count) { failing_reopens_ = count; }
  // A connection to the program's port ended, as the MIDI system tells.
  void end_a_connection() { connection_ended_ = true; }
  // The opened port is no longer connected, until it is opened again.
  void disconnect() { disconnected_ = true; }

 private:
  Calls& calls_;
  PortKind kind_;
  PortNaming naming_;
  ListedPort opened_;
  const Names& ports_;
  MidiInputQueue& queue_;
  std::optional<Bytes> on_close_;
  int failing_reopens_ = 0;
  bool connection_ended_ = false;
  bool disconnected_ = false;
};

// The system's key input under the real handler: each key event is recorded
// by the note whose entry pressed it, "handle 60" for its key down and
// "release 60" for its key up. `before_handling`, when set, runs first for
// each key down, on the handling thread.
class FakeKeys : public sendKey::SendInputFunction {
 public:
  using Hook = std::function<void(std::span<const std::uint8_t> message)>;

  explicit FakeKeys(Calls& calls, Hook hook = {})
      : before_handling(std::move(hook)), calls_(calls) {}

  std::uint32_t SendInput(std::uint32_t count, sendKey::Input* inputs, std::int32_t) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      const sendKey::KeyBdInput& key = inputs[i].ii.ki;
      const int note = key.wScan - 1;  // the bindings' code of note N is N + 1
      const bool up = (key.dwFlags & sendKey::KEYEVENTF_KEYUP) != 0;
      if (!up && before_handling) {
        const std::uint8_t message[] = {0x90, static_cast<std::uint8_t>(note), 100};
        before_handling(message);
      }
      calls_.add(fmt::format("{} {}", up ? "release" : "handle", note));
    }
    return count;
  }

  Hook before_handling;  // set before the session starts

 private:
  Calls& calls_;
};

// A focus source that tells when it goes, as the last of a session's
// consumers.
class FocusThatTellsItsEnd : public testing::FakeFocusSource {
 public:
  explicit FocusThatTellsItsEnd(Calls& calls) : FakeFocusSource(&started_), calls_(calls) {}
  ~FocusThatTellsItsEnd() override { calls_.add("consumers released"); }

 private:
  bool started_ = false;
  Calls& calls_;
};

// Notes 0 to 127 on channel 1, each holding a key of its own while it is on.
void write_note_mapping() {
  std::string bindings = R"({"keybindings": {)";
  std::string mapping;
  for (int note = 0; note < 128; ++note) {
    bindings += fmt::format(R"({}"k{}": "{:02X}")", note == 0 ? "" : ", ", note, note + 1);
    mapping += fmt::format("- {{status: noteon, channel: 1, data: {}, keys: k{}}}\n", note, note);
  }
  std::ofstream("keybindings.json") << bindings << "}}";
  std::ofstream("mapping.yaml") << mapping;
}

// The session's own lines: the log without the handler's lines of each
// message and key.
std::string session_lines(const std::string& log) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start) + 1;
    const std::string_view line = std::string_view(log).substr(start, end - start);
    start = end;
    bool handlers = false;
    for (std::string_view prefix :
         {"tessilo: DEBUG - [", "tessilo: INFO - press: ", "tessilo: INFO - release: "}) {
      handlers = handlers || line.starts_with(prefix);
    }
    if (!handlers) out += line;
  }
  return out;
}

// The real consumers of a run, typing into `keys`: the handler over
// write_note_mapping()'s files, and a focus feed.
Consumers typing_consumers(Calls& calls, sendKey::SendInputFunction& keys,
                           const std::string& port_name) {
  Consumers consumers;
  consumers.focus = std::make_unique<FocusFeed>(std::make_unique<FocusThatTellsItsEnd>(calls));
  consumers.handler = std::make_unique<MidiInputHandler>(port_name, "mapping.yaml", &keys, 0.0);
  consumers.handler->follow_focus(*consumers.focus);
  return consumers;
}

// An interrupt count that the test raises, and that tells how often the
// session's end has read it: the reads of the thread that made the count
// (the test's, which ends the session), not those of the end's deadline
// clock, which reads the count on a thread of its own and drops nothing.
class FakeInterrupts {
 public:
  int read() {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == ending_thread_) {
      ++reads_;
      changed_.notify_all();
    }
    return count_;
  }

  void raise() {
    std::lock_guard lock(mutex_);
    ++count_;
    reads_at_raise_ = reads_;
  }

  // Waits until it has been read `reads` times since the last raise (since
  // the start before one); false if that did not happen within PATIENCE.
  bool wait_for_reads(int reads) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, PATIENCE, [&] { return reads_ - reads_at_raise_ >= reads; });
  }

 private:
  const std::thread::id ending_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  int reads_ = 0;
  int reads_at_raise_ = 0;
};

Bytes note_on(int note) { return Bytes{0x90, static_cast<std::uint8_t>(note), 100}; }

class SessionFixture : public ::testing::Test {
 protected:
  // The handler is loaded here, before a test captures the log.
  SessionFixture() {
    write_note_mapping();
    consumers_ = typing_consumers(calls_, fake_keys_, "");
  }

  // A session on a fake input, with notes 0 to queued - 1 waiting in the
  // queue before the handler is attached.
  std::unique_ptr<Session> start(PortKind kind, PortNaming naming, const std::string& port_name,
                                 int queued, FakeKeys::Hook before_handling = {}) {
    auto queue = std::make_unique<MidiInputQueue>();
    for (int note = 0; note < queued; ++note) queue->push(note_on(note), 0.0);
    auto input = std::make_unique<FakeInput>(calls_, kind, naming, port_name, ports_, *queue);
    input_ = input.get();
    fake_keys_.before_handling = std::move(before_handling);
    handler_ = consumers_.handler.get();
    handler_->port = port_name;
    return std::make_unique<Session>(std::move(input), std::move(queue), std::move(consumers_),
                                     port_name, [this] { return interrupts_.read(); });
  }

  // Records on the handling thread, after what came before, the port name
  // under which the handler reports: "port NAME".
  void note_port(Session& session) {
    session.run_on_thread([this] { calls_.add("port " + handler_->port); });
  }

  testing::LogCapture quiet_{LogLevel::kInfo};  // the key steps' lines, unless a test captures
  testing::ScratchDirectory dir_;
  Calls calls_;
  Names ports_;
  FakeInterrupts interrupts_;
  FakeKeys fake_keys_{calls_};
  Consumers consumers_;                  // until start()
  FakeInput* input_ = nullptr;           // owned by the session
  MidiInputHandler* handler_ = nullptr;  // owned by the session
};

// An end that a stuck key step holds up is given up once a second interrupt
// has come and the limit has passed, or after one interrupt once the end has
// gone unanswered for long (a service manager sends one signal); one that
// finishes in time is not.
TEST_F(SessionFixture, AStuckEndIsGivenUpAfterTheSecondInterruptOrUnansweredAfterOne) {
  for (const auto& [stuck, interrupts] :
       {std::pair{true, 2}, std::pair{true, 1}, std::pair{false, 2}, std::pair{false, 1}}) {
    SCOPED_TRACE(::testing::Message() << (stuck ? "stuck, " : "finishing, ") << interrupts);
    FakeInterrupts counted;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = !stuck;
    bool in_hand = false;
    int given_up = 0;
    auto queue = std::make_unique<MidiInputQueue>();
    queue->push(note_on(0), 0.0);
    auto input = std::make_unique<FakeInput>(calls_, PortKind::kVirtual, PortNaming::kAsListed,
                                             "tessilo:MIDI input", ports_, *queue);
    auto hold = [&](std::span<const std::uint8_t>) {
      std::unique_lock lock(mutex);
      in_hand = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    };
    auto give_up = [&] {
      std::lock_guard lock(mutex);
      ++given_up;
      released = true;  // as if the process had ended: the test goes on
      changed.notify_all();
    };
    FakeKeys fake_keys(calls_, hold);
    Session session(
        std::move(input), std::move(queue),
        typing_consumers(calls_, fake_keys, "tessilo:MIDI input"), "tessilo:MIDI input",
        [&counted] { return counted.read(); }, std::chrono::milliseconds(20), give_up,
        std::chrono::milliseconds(100));
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return in_hand; });
    }
    for (int i = 0; i < interrupts; ++i) counted.raise();
    session.end(Remaining::kHandle);
    EXPECT_EQ(given_up, stuck ? 1 : 0);
  }
}

// The calls from the release of the held notes `last` down to 0 to the end:
// the keys go up before the port closes, and the consumers after the input.
Names released_then_closed(int last) {
  Names out;
  for (int note = last; note >= 0; --note) out.push_back(fmt::format("release {}", note));
  for (const char* call : {"close_port", "input released", "consumers released"})
    out.push_back(call);
  return out;
}

Names joined(Names first, const Names& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// How a session is ended: by end(), or by its destruction.
enum class Ending { kEndCall, kDestruction };

class SessionEndOrder : public SessionFixture, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEndOrder, StopsTakingHandlesWhatWasQueuedReleasesTheKeysThenClosesThePort) {
  // The first message is still in hand when the end begins (end() reads the
  // interrupt count before it stops the queue and again at each poll while
  // it waits); what the input delivers from then on, until its port is
  // closed, is refused.
  auto session = start(PortKind::kVirtual, PortNaming::kAsListed, "tessilo:MIDI input", 3,
                       [this](std::span<const std::uint8_t> message) {
                         if (message[1] != 0) return;
                         EXPECT_TRUE(interrupts_.wait_for_reads(2));
                         input_->deliver(note_on(98));
                       });
  for (int note = 3; note < 6; ++note) input_->deliver(note_on(note));
  input_->deliver_on_close(note_on(99));
  if (GetParam() == Ending::kEndCall) {
    session->end(Remaining::kHandle);
    // A second end, and the destruction, do nothing more.
    session->end(Remaining::kHandle);
  }
  session.reset();
  EXPECT_EQ(calls_.list(),
            joined({"handle 0", "handle 1", "handle 2", "handle 3", "handle 4", "handle 5"},
                   released_then_closed(5)));
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionEndOrder,
                         ::testing::Values(Ending::kEndCall, Ending::kDestruction),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::kEndCall ? "EndCall" : "Destruction";
                         });

// The interrupt that ends the run is the first; a second one drops what is
// still queued whenever it comes, and the keys are still released. An end
// that no interrupt asked for drops at the first.
struct InterruptsAtTheEnd {
  const char* name;
  int before_end;       // interrupts counted when end() is called
  bool while_handling;  // one more while the first message is in hand
  int handled;          // of the 100 queued
  std::string log;
};

constexpr const char* HANDLING99 =
    "tessilo: INFO - Handling 99 queued MIDI messages; press Control-C again to drop them\n";
constexpr const char* DROPPED99 =
    "tessilo: ERROR - Ending at once: 99 queued MIDI messages dropped\n";

void PrintTo(const InterruptsAtTheEnd& when, std::ostream* out) { *out << when.name; }

class SessionEndInterrupts : public SessionFixture,
                             public ::testing::WithParamInterface<InterruptsAtTheEnd> {};

TEST_P(SessionEndInterrupts, ASecondInterruptDropsWhatIsStillQueuedAndStillReleasesTheKeys) {
  const InterruptsAtTheEnd& when = GetParam();
  testing::LogCapture log;
  std::promise<void> in_hand;
  // The first message is a slow key step, still running while end() waits:
  // end() reads the count before it stops the queue and at each poll after,
  // and acts on a raise before it reads again, so two reads after a raise
  // mean that it has seen it.
  auto session = start(PortKind::kVirtual, PortNaming::kAsListed, "tessilo:MIDI input", 100,
                       [&](std::span<const std::uint8_t> message) {
                         if (message[1] != 0) return;
                         in_hand.set_value();
                         EXPECT_TRUE(interrupts_.wait_for_reads(2));
                         if (!when.while_handling) return;
                         interrupts_.raise();
                         EXPECT_TRUE(interrupts_.wait_for_reads(2));
                       });
  ASSERT_EQ(in_hand.get_future().wait_for(PATIENCE), std::future_status::ready);
  for (int i = 0; i < when.before_end; ++i) interrupts_.raise();
  session->end(Remaining::kHandle);
  Names expected;
  for (int note = 0; note < when.handled; ++note)
    expected.push_back(fmt::format("handle {}", note));
  EXPECT_EQ(calls_.list(), joined(expected, released_then_closed(when.handled - 1)));
  EXPECT_EQ(session_lines(log.text()), when.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEndInterrupts,
    ::testing::Values(InterruptsAtTheEnd{"OnlyTheFirst", 1, false, 100, HANDLING99},
                      InterruptsAtTheEnd{"SecondBeforeTheEnd", 2, false, 1, DROPPED99},
                      InterruptsAtTheEnd{"SecondWhileHandling", 1, true, 1,
                                         std::string(HANDLING99) + DROPPED99},
                      InterruptsAtTheEnd{"FirstWhileAnEndWithoutOne", 0, true, 1,
                                         std::string(HANDLING99) + DROPPED99}),
    [](const ::testing::TestParamInfo<InterruptsAtTheEnd>& info) { return info.param.name; });

using SessionWatch = SessionFixture;

TEST_F(SessionWatch, ALostPortIsWaitedForAndListenedToAgainWhenItIsBack) {
  testing::LogCapture log;
  ports_ = {"Midi Through:Midi Through Port-0 14:0", "Pads:Pads MIDI 1 24:0"};
  auto session = start(PortKind::kExisting, PortNaming::kClientAndPort, "Pads:Pads MIDI 1 24:0", 1);
  // The handling thread's first call, before the port lists are read.
  ASSERT_TRUE(calls_.wait_for("handle 0"));
  session->watch_port();
  EXPECT_EQ(session_lines(log.text()), "");

  ports_ = {"Midi Through:Midi Through Port-0 14:0"};
  session->watch_port();
  ASSERT_TRUE(calls_.wait_for("release 0"));
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: ERROR - MIDI input port 'Pads:Pads MIDI 1 24:0' is gone; waiting for it to "
            "come back\n");
  EXPECT_EQ(calls_.thread_of("release 0"), calls_.thread_of("handle 0"));
  EXPECT_NE(calls_.thread_of("release 0"), std::this_thread::get_id());
  log.clear();
  session->watch_port();  // still gone: told once

  // Back under other numbers, and further down the list.
  ports_ = {"Other:Other 25:0", "Midi Through:Midi Through Port-0 14:0", "Pads:Pads MIDI 1 28:0"};
  session->watch_port();
  note_port(*session);
  ASSERT_TRUE(calls_.wait_for("port Pads:Pads MIDI 1 28:0"));
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: INFO - MIDI input port 'Pads:Pads MIDI 1 28:0' is back; listening again\n");
  EXPECT_EQ(calls_.thread_of("port Pads:Pads MIDI 1 28:0"), calls_.thread_of("handle 0"));
  log.clear();
  session->watch_port();  // listened to under its new name

  session->end(Remaining::kHandle);
  ports_ = {};
  session->watch_port();  // an ended session watches nothing
  EXPECT_EQ(calls_.list(), (Names{"handle 0", "ports", "ports", "release 0", "ports", "ports",
                                  "reopen 2", "port Pads:Pads MIDI 1 28:0", "ports", "close_port",
                                  "input released", "consumers released"}));
  EXPECT_EQ(session_lines(log.text()), "");
}

TEST_F(SessionWatch, AFailedReopenLeavesThePortGoneAndIsTriedAgainAtTheNextTick) {
  testing::LogCapture log;
  ports_ = {"Pads:Pads MIDI 1 24:0"};
  auto session = start(PortKind::kExisting, PortNaming::kClientAndPort, "Pads:Pads MIDI 1 24:0", 1);
  ASSERT_TRUE(calls_.wait_for("handle 0"));
  ports_ = {};
  session->watch_port();
  ASSERT_TRUE(calls_.wait_for("release 0"));
  log.clear();

  ports_ = {"Pads:Pads MIDI 1 28:0"};
  input_->fail_reopens(1);
  session->watch_port();  // back, but not listened to
  EXPECT_EQ(session_lines(log.text()), "");
  session->watch_port();  // tried again: listened to
  note_port(*session);
  ASSERT_TRUE(calls_.wait_for("port Pads:Pads MIDI 1 28:0"));
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: INFO - MIDI input port 'Pads:Pads MIDI 1 28:0' is back; listening again\n");
  session->watch_port();  // and watched under its new name
  session->end(Remaining::kHandle);
  EXPECT_EQ(calls_.list(), (Names{"handle 0", "ports", "release 0", "ports", "reopen 0 failed",
                                  "ports", "reopen 0", "port Pads:Pads MIDI 1 28:0", "ports",
                                  "close_port", "input released", "consumers released"}));
}

TEST_F(SessionWatch, AVirtualPortIsNeverWatchedByName) {
  testing::LogCapture log;
  ports_ = {"tessilo:MIDI input"};
  auto session = start(PortKind::kVirtual, PortNaming::kAsListed, "tessilo:MIDI input", 1);
  ASSERT_TRUE(calls_.wait_for("handle 0"));
  session->watch_port();
  ports_ = {};
  session->watch_port();
  ports_ = {"tessilo:MIDI input 2"};
  session->watch_port();
  session->end(Remaining::kHandle);
  EXPECT_EQ(calls_.list(), joined({"handle 0"}, released_then_closed(0)));
  EXPECT_EQ(session_lines(log.text()), "");
}

// A sender that left sends no note off: what it held is released at the
// tick, after the messages that came before.
TEST_F(SessionWatch, ASenderThatLeavesTheVirtualPortHasItsKeysReleased) {
  testing::LogCapture log;
  auto session = start(PortKind::kVirtual, PortNaming::kAsListed, "tessilo:MIDI input", 1);
  input_->end_a_connection();
  session->watch_port();
  ASSERT_TRUE(calls_.wait_for("release 0"));
  input_->deliver(note_on(1));
  ASSERT_TRUE(calls_.wait_for("handle 1"));
  session->watch_port();  // told once: note 1 goes up at the end alone
  session->end(Remaining::kHandle);
  EXPECT_EQ(calls_.list(), (Names{"handle 0", "release 0", "handle 1", "release 1", "close_port",
                                  "input released", "consumers released"}));
  EXPECT_EQ(calls_.thread_of("release 0"), calls_.thread_of("handle 0"));
  EXPECT_EQ(calls_.thread_of("release 1"), std::this_thread::get_id());
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: DEBUG - A connection to MIDI input port 'tessilo:MIDI input' ended; "
            "releasing the held keys\n");
}

// The sending program started again at once, and its new port took the
// freed address: listed as before, but nothing connects it to the program.
TEST_F(SessionWatch, APortListedAsBeforeWhoseConnectionEndedIsGoneThenBack) {
  testing::LogCapture log;
  ports_ = {"Pads:Pads MIDI 1 24:0"};
  auto session = start(PortKind::kExisting, PortNaming::kClientAndPort, "Pads:Pads MIDI 1 24:0", 1);
  ASSERT_TRUE(calls_.wait_for("handle 0"));
  session->watch_port();
  input_->disconnect();
  input_->end_a_connection();
  session->watch_port();
  ASSERT_TRUE(calls_.wait_for("release 0"));
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: ERROR - MIDI input port 'Pads:Pads MIDI 1 24:0' is gone; waiting for it to "
            "come back\n");
  log.clear();
  input_->deliver(note_on(1));
  ASSERT_TRUE(calls_.wait_for("handle 1"));
  session->watch_port();
  note_port(*session);
  ASSERT_TRUE(calls_.wait_for("port Pads:Pads MIDI 1 24:0"));
  EXPECT_EQ(session_lines(log.text()),
            "tessilo: INFO - MIDI input port 'Pads:Pads MIDI 1 24:0' is back; listening again\n");
  session->end(Remaining::kHandle);
  // One release for the loss, none more for the connection that it ended:
  // note 1 goes up at the end alone.
  EXPECT_EQ(calls_.list(), (Names{"handle 0", "ports", "ports", "release 0", "handle 1", "ports",
                                  "reopen 0", "port Pads:Pads MIDI 1 24:0", "release 1",
                                  "close_port", "input released", "consumers released"}));
  EXPECT_EQ(calls_.thread_of("release 1"), std::this_thread::get_id());
}

// Another sender connected to the program's port beside the opened one, and
// left: the opened port stays, the held keys are released.
TEST_F(SessionWatch, AnotherSenderLeavingAnOpenedPortReleasesTheHeldKeys) {
  ports_ = {"Pads:Pads MIDI 1 24:0"};
  auto session = start(PortKind::kExisting, PortNaming::kClientAndPort, "Pads:Pads MIDI 1 24:0", 1);
  ASSERT_TRUE(calls_.wait_for("handle 0"));
  input_->end_a_connection();
  session->watch_port();
  ASSERT_TRUE(calls_.wait_for("release 0"));
  session->end(Remaining::kHandle);
  EXPECT_EQ(calls_.list(), (Names{"handle 0", "ports", "release 0", "close_port", "input released",
                                  "consumers released"}));
  EXPECT_EQ(calls_.thread_of("release 0"), calls_.thread_of("handle 0"));
}

}  // namespace
}  // namespace tessilo
