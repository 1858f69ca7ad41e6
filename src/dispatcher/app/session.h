// A running session: an open MIDI input, the queue its messages wait in, and
// what they go to, from the attaching of the handler to the end of the run.
#ifndef TESSILO_DISPATCHER_APP_SESSION_H_
#define TESSILO_DISPATCHER_APP_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/end_deadline.h"
#include "midi/midi_input.h"
#include "midi/midi_input_queue.h"
#include "midi/port_watch.h"

namespace tessilo {

class HeldCodes;

// What a session's messages go to. Its operations run on the queue's
// handling thread, one at a time.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual void handle(std::span<const std::uint8_t> message, double deltatime) = 0;
  // Releases every key that the messages left down.
  virtual void release_held_keys() = 0;
  // The port is listened to again, under `name`.
  virtual void port_renamed(const std::string& name) = 0;
  // The keys that the messages hold, readable on any thread; nothing when
  // they press none.
  virtual std::shared_ptr<const HeldCodes> held_codes() const { return nullptr; }
};

class Session {
 public:
  // The number of interrupts since the run began (console::interrupt_count
  // in the program); read by end() on the thread that calls it. The first
  // interrupt ends the run; a second drops what is still queued.
  using InterruptCount = std::function<int()>;

  // Starts handing the messages of `queue`, which `midiin` has been filling
  // since its port opened, to `target`. `port_name` is the opened port's.
  // `end_limit` and `give_up` are the end's last resort (end_deadline.h).
  Session(std::unique_ptr<MidiInput> midiin, std::unique_ptr<MidiInputQueue> queue,
          std::unique_ptr<MessageTarget> target, const std::string& port_name,
          InterruptCount interrupt_count,
          std::chrono::milliseconds end_limit = std::chrono::seconds(3),
          EndDeadline::GiveUp give_up = EndDeadline::give_up_now,
          std::chrono::milliseconds unanswered = std::chrono::seconds(30));
  ~Session();  // end(kHandle), unless ended

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // At each tick of the main loop: notices that an existing port that was
  // opened has gone, by its listed name or by its connection (logged at
  // ERROR level, the held keys released), and opens it again once it is
  // back, as port_watch.h chooses it (logged at INFO level); a reopen that
  // fails leaves it gone, to be tried again at the next tick. When any other
  // connection to the program's port has ended (a sender left a virtual
  // port), the held keys are released too.
  void watch_port();

  // Runs `task` on the handling thread in its place among the messages
  // (MidiInputQueue::run_on_thread), where it may touch the target. Nothing
  // runs once the session has ended. Main thread.
  void run_on_thread(std::function<void()> task);

  // Ends the session in the one safe order: the queue takes no more messages
  // (what the port still delivers is refused); the queued messages are
  // handled (kHandle; said at INFO level when there are any) or dropped
  // (kDrop; so too once a second interrupt has come, before the call or
  // while they are handled, or a first one in an end that no interrupt
  // began); the keys still down are released; and only then is the port
  // closed, so that a close that hangs or fails leaves no key down. Then the
  // input is released, and after it the queue that its callback reached and
  // the target. From a second interrupt on the end has `end_limit` to
  // finish; then `give_up` runs (the program ends at once). An end that
  // one interrupt began and that is still not done after `unanswered` is
  // taken as if a second interrupt had come. Main thread.
  void end(MidiInputQueue::Remaining remaining);

 private:
  // The opened port's part of watch_port(); true when it has just gone.
  bool follow_opened_port();
  void reopen(std::size_t index, const ListedPort& port);
  // Stops the queue and waits until it has handled or dropped what it holds.
  void finish_queue(MidiInputQueue::Remaining remaining);

  // The port listened to: the watched one's name, as it was opened last.
  const std::string& listened_name() const { return watch_ ? watch_->opened_name() : port_name_; }

  std::unique_ptr<MessageTarget> target_;
  std::unique_ptr<MidiInputQueue> queue_;
  std::unique_ptr<MidiInput> midiin_;
  std::optional<PortWatch> watch_;
  std::string port_name_;  // the name the port was opened under
  InterruptCount interrupt_count_;
  EndDeadline deadline_;
  std::chrono::milliseconds unanswered_;
  bool ended_ = false;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_APP_SESSION_H_
