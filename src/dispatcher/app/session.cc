#include "app/session.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "console/log.h"
#include "midi/hop_counts.h"
#include "text/text.h"

namespace tessilo {
namespace {

constexpr auto END_POLL = std::chrono::milliseconds(50);

}  // namespace

Session::Session(std::unique_ptr<MidiInput> midiin, std::unique_ptr<MidiInputQueue> queue,
                 Consumers consumers, const std::string& port_name, InterruptCount interrupt_count,
                 std::chrono::milliseconds end_limit, EndDeadline::GiveUp give_up,
                 std::chrono::milliseconds unanswered)
    : consumers_(std::move(consumers)),
      queue_(std::move(queue)),
      midiin_(std::move(midiin)),
      port_name_(port_name),
      interrupt_count_(std::move(interrupt_count)),
      deadline_(end_limit, std::move(give_up)),
      unanswered_(unanswered) {
  if (midiin_->kind() == PortKind::kExisting)
    watch_.emplace(midiin_->opened_port(), midiin_->naming());
  queue_->start(consumers_.learner ? MessageSink::to(*consumers_.learner)
                                   : MessageSink::to(*consumers_.handler));
}

Session::~Session() { end(MidiInputQueue::Remaining::kHandle); }

// An opened existing port that is gone, by its listed name or by its
// connection, is logged at ERROR level and its held keys released; once it is
// back, as port_watch.h chooses it, it is opened again and logged at INFO
// level (a reopen that fails is tried at the next tick). When any other
// connection to the program's port has ended (a sender left a virtual port),
// the held keys are released too.
void Session::watch_port() {
  if (ended_) return;
  const bool connection_ended = midiin_->connection_ended();
  if (watch_ && follow_opened_port()) return;
  // Whoever pressed what, a sender that left sends no note off: the keys
  // that are down would stay down. Said on the handling thread, as a stalled
  // standard error holds the logger there and the main thread must stay
  // free to end the run.
  if (connection_ended) {
    queue_->run_on_thread([this, name = listened_name()] {
      logger().debug("A connection to MIDI input port '{}' ended; releasing the held keys",
                     escaped_text(name));
      release_held_keys();
    });
  }
}

bool Session::follow_opened_port() {
  const std::vector<ListedPort> ports = midiin_->ports();
  const PortWatch::Connection connection = midiin_->opened_port_connected()
                                               ? PortWatch::Connection::kKept
                                               : PortWatch::Connection::kLost;
  const PortWatch::Change change = watch_->update(ports, connection);
  if (std::holds_alternative<PortWatch::Gone>(change)) {
    logger().error("MIDI input port '{}' is gone; waiting for it to come back",
                   escaped_text(watch_->opened_name()));
    queue_->run_on_thread([this] { release_held_keys(); });
    return true;
  }
  if (const auto* back = std::get_if<PortWatch::Back>(&change))
    reopen(back->index, ports[back->index]);
  return false;
}

void Session::reopen(std::size_t index, const ListedPort& port) {
  // Still gone: the watch offers the port again at the next tick.
  if (!midiin_->reopen(index)) return;
  watch_->reopened(port);
  logger().info("MIDI input port '{}' is back; listening again", escaped_text(port.name));
  queue_->run_on_thread([handler = handler(), name = port.name] {
    if (handler) handler->port = name;
  });
}

void Session::run_on_thread(std::function<void()> task) {
  if (!ended_) queue_->run_on_thread(std::move(task));
}

// The queue takes no more messages (what the port still delivers is
// refused); the queued ones are handled (kHandle; said at INFO level when
// there are any) or dropped (kDrop; so too once a second interrupt has come,
// before the call or while they are handled, or a first one in an end that no
// interrupt began); the keys still down are released; and only then is the
// port closed, so that a close that hangs or fails leaves no key down. From a
// second interrupt on the end has `end_limit` to finish, then `give_up` runs;
// an end that one interrupt began and that is not done after `unanswered` is
// taken as if a second interrupt had come.
void Session::end(MidiInputQueue::Remaining remaining) {
  if (ended_) return;
  ended_ = true;
  // The port is closed last: RtMidi's JACK back end may race JACK's process
  // thread while it closes, and whatever happens there, the keys are up.
  finish_queue(remaining);
  // The handling thread has ended: the consumers are this thread's now.
  release_held_keys();
  midiin_->close_port();
  write_hop_counts(queue_->counts());
  midiin_.reset();
  queue_.reset();
  consumers_.focus.reset();
  consumers_.learner.reset();
  consumers_.handler.reset();
  deadline_.finish();
}

void Session::release_held_keys() {
  if (consumers_.handler) consumers_.handler->release_held_keys();
}

void Session::finish_queue(MidiInputQueue::Remaining remaining) {
  // One interrupt is the one that ended the run; any beyond it drops what is
  // queued, even one that came so soon after the first that both are counted
  // already. An end that no interrupt began drops at the first.
  const int at_start = interrupt_count_();
  const int allowed = std::min(at_start, 1);
  if (at_start > allowed) remaining = MidiInputQueue::Remaining::kDrop;
  const auto unanswered_at = std::chrono::steady_clock::now() + unanswered_;
  deadline_.start([this, allowed, unanswered_at] {
    return interrupt_count_() > allowed || std::chrono::steady_clock::now() >= unanswered_at;
  });
  queue_->stop(remaining);
  if (remaining == MidiInputQueue::Remaining::kHandle) {
    if (const std::size_t queued = queue_->queued(); queued > 0) {
      logger().info("Handling {} queued MIDI messages; press Control-C again to drop them", queued);
    }
  }
  while (!queue_->wait_stopped(END_POLL)) {
    if (interrupt_count_() > allowed) queue_->stop(MidiInputQueue::Remaining::kDrop);
  }
}

}  // namespace tessilo
