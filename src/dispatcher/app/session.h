// A running session: an open MIDI input, the queue its messages wait in, and
// what they go to, from the attaching of the consumers to the end of the run.
#ifndef TESSILO_DISPATCHER_APP_SESSION_H_
#define TESSILO_DISPATCHER_APP_SESSION_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/end_deadline.h"
#include "focus/focus_source.h"
#include "handling/learn.h"
#include "handling/midi_input_handler.h"
#include "midi/midi_input.h"
#include "midi/midi_input_queue.h"
#include "midi/port_watch.h"

namespace tessilo {

// What a session's messages go to: the learner when there is one (--learn),
// else the handler. The feed tells both who has the focus.
struct Consumers {
  std::unique_ptr<MidiInputHandler> handler;  // none: --learn without a mapping
  std::unique_ptr<Learner> learner;
  std::unique_ptr<FocusFeed> focus;
};

class Session {
 public:
  // The interrupts since the run began (console::interrupt_count), read by
  // end(): the first ends the run, a second drops what is still queued.
  using InterruptCount = std::function<int()>;

  // Starts handing the messages of `queue`, which `midiin` has been filling
  // since its port opened, to `consumers`. `port_name` is the opened port's.
  // `end_limit` and `give_up` are the end's last resort (end_deadline.h).
  Session(std::unique_ptr<MidiInput> midiin, std::unique_ptr<MidiInputQueue> queue,
          Consumers consumers, const std::string& port_name, InterruptCount interrupt_count,
          std::chrono::milliseconds end_limit = std::chrono::seconds(3),
          EndDeadline::GiveUp give_up = EndDeadline::give_up_now,
          std::chrono::milliseconds unanswered = std::chrono::seconds(30));
  ~Session();  // end(kHandle), unless ended

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // At each tick: follows a lost opened port until it is back (port_watch.h),
  // and releases the held keys when the port or another connection to it
  // ended. Main thread.
  void watch_port();

  // Runs `task` on the handling thread in its place among the messages
  // (MidiInputQueue::run_on_thread), where it may touch the consumers.
  // Nothing runs once the session has ended. Main thread.
  void run_on_thread(std::function<void()> task);

  // The handler; nothing in --learn without a mapping, or once ended.
  MidiInputHandler* handler() const { return consumers_.handler.get(); }

  // Ends the session in the one safe order (session.cc): queue closed,
  // queued messages handled or dropped, keys released, port closed, then the
  // input, the queue and the consumers released. Main thread.
  void end(MidiInputQueue::Remaining remaining);

 private:
  // The opened port's part of watch_port(); true when it has just gone.
  bool follow_opened_port();
  void reopen(std::size_t index, const ListedPort& port);
  // Stops the queue and waits until it has handled or dropped what it holds.
  void finish_queue(MidiInputQueue::Remaining remaining);
  // Handling thread, or once it has ended.
  void release_held_keys();

  // The port listened to: the watched one's name, as it was opened last.
  const std::string& listened_name() const { return watch_ ? watch_->opened_name() : port_name_; }

  Consumers consumers_;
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
