#include "dispatcher/app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dispatcher/console.h"
#include "dispatcher/log.h"
#include "dispatcher/midi_input_handler.h"
#include "dispatcher/midi_input_thread.h"
#include "dispatcher/midi_port.h"
#include "dispatcher/port_watch.h"
#include "sendKey/send_key.h"

namespace tessilo {
namespace {

constexpr auto kMainLoopTick = std::chrono::seconds(1);

constexpr auto kEndPoll = std::chrono::milliseconds(50);

// The MIDI input of a start-up that failed after the port was opened, when it
// is JACK's. RtMidi's JACK back end unregisters its port while JACK's process
// thread may still be reading it (it does not deactivate its client first),
// which now and then crashed the process while it unwound, before the
// failure's message was written. On that way out the input is not released:
// the process ends at once after the message, and the system closes the JACK
// client. Every other back end unwinds as usual, so that what the program
// restores at exit (the Windows console's code page) is restored.
MidiInput* g_abandoned_input = nullptr;

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The objects of a running session, torn down in the one safe order: the
// port closed, the queued messages handled, the keys still held released, the
// input released, and only then the queue that its callback reached and the
// handler.
class Session {
 public:
  Session(std::unique_ptr<MidiInput> midiin, std::unique_ptr<MidiInputThread> queue,
          std::unique_ptr<MidiInputHandler> handler, const std::string& port_name)
      : handler_(std::move(handler)), queue_(std::move(queue)), midiin_(std::move(midiin)) {
    if (midiin_->kind() == PortKind::kExisting) watch_.emplace(port_name, midiin_->api());
    queue_->start([handler = handler_.get()](std::span<const std::uint8_t> message,
                                             double deltatime) { (*handler)(message, deltatime); });
  }

  ~Session() { end(MidiInputThread::Remaining::kHandle); }

  // At each tick of the main loop: notices that the opened port has gone and
  // opens it again when it is back.
  void watch_port() {
    if (!watch_) return;
    const std::vector<std::string> names = midiin_->port_names();
    const PortWatch::Change change = watch_->update(names);
    if (std::holds_alternative<PortWatch::Gone>(change)) {
      logger().error("MIDI input port '{}' is gone; waiting for it to come back",
                     watch_->opened_name());
      queue_->run_on_thread([handler = handler_.get()] { handler->release_held_keys(); });
    } else if (const auto* back = std::get_if<PortWatch::Back>(&change)) {
      reopen(back->index, names[back->index]);
    }
  }

  // Ends the session: the port closed, the queued messages handled (kHandle)
  // or dropped (kDrop; so too after a further interrupt while they are being
  // handled), the keys still down released.
  void end(MidiInputThread::Remaining remaining) {
    if (ended_) return;
    ended_ = true;
    midiin_->close_port();
    queue_->stop(remaining);
    const int interrupts = console::interrupt_count();
    while (!queue_->wait_stopped(kEndPoll)) {
      if (console::interrupt_count() > interrupts) queue_->stop(MidiInputThread::Remaining::kDrop);
    }
    handler_->release_held_keys();
    midiin_.reset();
    queue_.reset();
    handler_.reset();
  }

 private:
  void reopen(std::size_t index, const std::string& name) {
    midiin_->reopen(index);
    watch_->reopened(name);
    logger().info("MIDI input port '{}' is back; listening again", name);
    // The debug lines name the port as it is now.
    queue_->run_on_thread([handler = handler_.get(), name] { handler->port = name; });
  }

  std::unique_ptr<MidiInputHandler> handler_;
  std::unique_ptr<MidiInputThread> queue_;
  std::unique_ptr<MidiInput> midiin_;
  std::optional<PortWatch> watch_;
  bool ended_ = false;
};

}  // namespace

std::optional<std::string> dispatcher_main(const CommandLine& command_line) {
  logger().set_threshold(command_line.verbose ? LogLevel::kDebug : LogLevel::kInfo);
  console::InterruptCatcher interrupts;

  // Made before the port opens, so that it takes every message from the
  // first; they wait in it until the handler is attached.
  auto queue = std::make_unique<MidiInputThread>();
  PortOutcome outcome = open_midi_input(command_line.port, api_for_backend(command_line.backend),
                                        {MidiInputThread::rtmidi_callback, queue.get()});
  if (auto* failure = std::get_if<PortFailed>(&outcome)) {
    return "Could not open MIDI input: " + failure->reason;
  }
  if (std::holds_alternative<PortCancelled>(outcome)) return std::nullopt;
  auto& opened = std::get<PortOpened>(outcome);

  logger().debug("Attaching MIDI input callback handler.");
  std::unique_ptr<MidiInputHandler> handler;
  try {
    handler = std::make_unique<MidiInputHandler>(opened.port_name, command_line.config);
  } catch (...) {
    if (opened.midiin->api() == RtMidi::UNIX_JACK) {
      g_abandoned_input = opened.midiin.release();
      static_cast<void>(queue.release());  // the abandoned input may still call into it
    }
    throw;
  }
  Session session(std::move(opened.midiin), std::move(queue), std::move(handler), opened.port_name);
  logger().info("Entering main loop. Press Control-C to exit.");

  while (!console::wait_for_interrupt(kMainLoopTick)) session.watch_port();
  write_line(stdout, "");
  // A closing console leaves seconds: no time to handle what is queued.
  session.end(console::closing() ? MidiInputThread::Remaining::kDrop
                                 : MidiInputThread::Remaining::kHandle);
  return std::nullopt;
}

int program_entry(int argc, char** argv) {
  console::prepare_output();
  try {
    sendKey::Load();
  } catch (const std::exception& failure) {
    write_line(stderr, failure.what());
    return 1;
  }

  ParsedCommandLine parsed = parse_command_line(console::arguments(argc, argv));
  if (auto* help = std::get_if<HelpRequest>(&parsed)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fputs(usage->text.c_str(), stderr);
    return 2;
  }

  try {
    if (auto message = dispatcher_main(std::get<CommandLine>(parsed))) {
      write_line(stderr, *message);
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    write_line(stderr, failure.what());
    if (g_abandoned_input != nullptr) {
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return 1;
  }
}

}  // namespace tessilo
