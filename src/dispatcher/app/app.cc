#include "app/app.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/end_deadline.h"
#include "app/mapping_reload.h"
#include "app/session.h"
#include "check/mapping_check.h"
#include "console/console.h"
#include "console/log.h"
#include "focus/focus_source.h"
#include "handling/held_keys.h"
#include "handling/learn.h"
#include "handling/midi_input_handler.h"
#include "layout/keyboard_layout.h"
#include "layout/layout_bindings.h"
#include "mapping/config_error.h"
#include "midi/midi_input_queue.h"
#include "midi/midi_port.h"
#include "scheduling/thread_priority.h"
#include "sendKey/send_key.h"
#include "text/text.h"

namespace tessilo {
namespace {

constexpr auto MAIN_LOOP_TICK = std::chrono::seconds(1);

constexpr std::string_view OUT_OF_MEMORY =
    "Out of memory: the system would not give the program the memory that it asked for";

// Whether the whole line went out.
bool write_line(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                       std::fputc('\n', stream) != EOF;
  return std::fflush(stream) == 0 && written;
}

// An end of the run that the program asks for itself; the main loop looks at
// it at each tick. Asked on any thread.
class EndRequest {
 public:
  void ask() noexcept { asked_.store(true); }
  bool asked() const noexcept { return asked_.load(); }

 private:
  std::atomic<bool> asked_{false};
};

// The exit status of the failure in hand, once its message is written: an
// end signal while the mapping file loaded is a quiet end (0).
int report_failure() {
  try {
    throw;
  } catch (const LoadInterrupted&) {
    return 0;
  } catch (const std::exception& failure) {
    // A bare "std::bad_alloc" would tell the user nothing.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    write_line(stderr, memory ? OUT_OF_MEMORY : std::string_view(failure.what()));
    return 1;
  }
}

// Ends the process with the failure in hand, leaving the MIDI input and its
// queue as they are (FailureDisposal::kAbandon).
[[noreturn]] void end_at_once_on_failure() {
  int status = 1;
  try {
    status = report_failure();
  } catch (...) {  // no message of its own: the status says it
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

// The end's last resort (EndDeadline): the handling thread does not answer,
// so the keys that it holds go up from the clock's thread before the
// program ends; a release that hangs as well is left after half a second.
[[noreturn]] void release_held_and_give_up(const std::shared_ptr<const HeldCodes>& held) {
  const std::vector<sendKey::ScanCode> codes =
      held ? held->codes() : std::vector<sendKey::ScanCode>();
  if (!codes.empty()) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([codes, done] {
      for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        try {
          sendKey::ReleaseKey(*code);
        } catch (...) {  // the next key all the same
        }
      }
      done->store(true);
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!done->load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EndDeadline::give_up_now();
}

// What a session is for: typing (the run) or --learn.
enum class Purpose { kType, kLearn };

// The consumers for `purpose`, with one focus feed: loads the mapping file
// (its failures leave the function); with --reload, `reload` watches it from
// before the load. A line that --learn cannot write (the pager that read
// them was quit) ends the run through `end_request`.
Consumers make_consumers(const CommandLine& command_line, Purpose purpose,
                         const std::string& port_name, EndRequest& end_request,
                         std::optional<MappingReload>& reload) {
  Consumers made;
  made.focus = std::make_unique<FocusFeed>(make_focus_source());
  if (purpose == Purpose::kType) {
    if (command_line.reload) reload.emplace(*command_line.config);
    made.handler = std::make_unique<MidiInputHandler>(port_name, *command_line.config);
    made.handler->follow_focus(*made.focus);
    return made;
  }
  Learner::Describe describe;
  if (command_line.config) {
    made.handler = std::make_unique<MidiInputHandler>(port_name, *command_line.config);
    // As in "entry 3 'Play' (line 12)".
    describe = [handler = made.handler.get()](const KeyStroke& command) {
      return entry_reference(handler->keystrokes.entry_of(command));
    };
  }
  // Flushed line by line: the output is often piped into a file or a pager.
  made.learner = std::make_unique<Learner>(made.handler.get(), std::move(describe),
                                           [&end_request](const std::string& line) {
                                             if (!write_line(stdout, line)) end_request.ask();
                                           });
  // The learner names the focus only where the mapping follows it.
  made.learner->follow_focus(*made.focus);
  if (made.handler) made.handler->follow_focus(*made.focus);
  return made;
}

// --wait: while the port is not there, the consumers are made (as at start,
// so that a bad file ends the run before any waiting) and the port looked
// for at each tick, with the reload's tick as in the main loop. False when
// an interrupt ended the waiting.
bool wait_for_port(const CommandLine& command_line, Purpose purpose, EndRequest& end_request,
                   std::optional<MappingReload>& reload, std::optional<Consumers>& consumers) {
  PortWait wait(command_line.port, api_for_backend(command_line.backend));
  if (wait.over()) return true;
  consumers =
      make_consumers(command_line, purpose, command_line.port.value_or(""), end_request, reload);
  if (command_line.port) {
    logger().info("Waiting for a MIDI input port matching '{}'", *command_line.port);
  } else {
    logger().info("Waiting for a MIDI input port");
  }
  while (!console::wait_for_interrupt(MAIN_LOOP_TICK)) {
    if (wait.over()) return true;
    // No thread handles messages yet: the handler is this thread's.
    if (reload) {
      reload->at_tick(*consumers->handler, [](const std::function<void()>& task) { task(); });
    }
  }
  return false;
}

// With --wait, as a service runs: the port question that the end of
// standard input left unanswered ends the run quietly with status 0, which a
// service manager takes for a wanted end; its log says why.
void say_why_unanswered(const PortCancelled& cancelled) {
  if (cancelled.question.empty() || console::interrupted()) return;
  std::fputc('\n', stderr);  // the question's prompt has no line end of its own
  logger().error(
      "Not listening: {}; standard input ended before one was chosen. Give a port text that "
      "matches one port alone.",
      cancelled.question);
}

// The INFO line that says the session runs.
std::string ready_line(Purpose purpose, const std::string& port_name) {
  if (purpose == Purpose::kType) return "Entering main loop. Press Control-C to exit.";
  return fmt::format(
      "Learning from {}: each message prints a mapping entry. Press Control-C to exit.",
      escaped_text(port_name));
}

// Opens the port, makes the consumers for `purpose` and runs the main loop
// until an interrupt or the end request; then ends the session (session.h).
std::optional<std::string> run_session(const CommandLine& command_line, Purpose purpose) {
  console::InterruptCatcher interrupts;
  EndRequest end_request;
  std::optional<MappingReload> reload;
  std::optional<Consumers> consumers;
  if (command_line.wait && !wait_for_port(command_line, purpose, end_request, reload, consumers)) {
    return std::nullopt;
  }

  // Made before the port opens, so that it takes every message from the
  // first; they wait in it until the consumers are attached.
  auto queue = std::make_unique<MidiInputQueue>();
  PortOutcome outcome = open_midi_input(command_line.port, api_for_backend(command_line.backend),
                                        {MidiInputQueue::rtmidi_callback, queue.get()});
  if (auto* failure = std::get_if<PortFailed>(&outcome)) {
    return "Could not open MIDI input: " + failure->reason;
  }
  if (auto* cancelled = std::get_if<PortCancelled>(&outcome)) {
    if (command_line.wait) say_why_unanswered(*cancelled);
    return std::nullopt;
  }
  auto& opened = std::get<PortOpened>(outcome);

  logger().debug("Attaching MIDI input callback handler.");
  if (consumers) {
    if (consumers->handler) consumers->handler->port = opened.port_name;  // made while waiting
  } else {
    try {
      consumers = make_consumers(command_line, purpose, opened.port_name, end_request, reload);
    } catch (...) {
      if (opened.midiin->disposal_on_failure() == FailureDisposal::kAbandon) {
        end_at_once_on_failure();
      }
      throw;
    }
  }
  queue->set_thread_start([threads = opened.midiin->client_threads()] {
    name_this_thread(HANDLING_THREAD_NAME);
    logger().debug("{}", make_this_thread_realtime(priority_wish(threads)));
  });
  std::shared_ptr<const HeldCodes> held =
      consumers->handler ? consumers->handler->held_codes() : nullptr;
  Session session(std::move(opened.midiin), std::move(queue), std::move(*consumers),
                  opened.port_name, console::interrupt_count, std::chrono::seconds(3),
                  [held] { release_held_and_give_up(held); });
  logger().info("{}", ready_line(purpose, opened.port_name));

  while (!console::wait_for_interrupt(MAIN_LOOP_TICK) && !end_request.asked()) {
    session.watch_port();
    if (reload) {
      reload->at_tick(*session.handler(), [&session](std::function<void()> task) {
        session.run_on_thread(std::move(task));
      });
    }
  }
  // The run's standard output ends with an empty line; --learn's holds only
  // what it learned.
  if (purpose == Purpose::kType) write_line(stdout, "");
  // A closing console leaves seconds: no time to handle what is queued.
  session.end(console::closing() ? MidiInputQueue::Remaining::kDrop
                                 : MidiInputQueue::Remaining::kHandle);
  return std::nullopt;
}

void set_up_logging(const CommandLine& command_line) {
  logger().set_threshold(command_line.verbose ? LogLevel::kDebug : LogLevel::kInfo);
}

int run_check(const CommandLine& command_line) {
  EntryIndex index;
  std::vector<RejectedEntry> rejected;
  load_commands(*command_line.config, index, &rejected);
  const CheckResult result = check_mapping(*command_line.config, index, rejected);
  for (const std::string& line : result.lines) write_line(stdout, line);
  return result.problems == 0 ? 0 : 1;
}

std::optional<std::string> run_list(const CommandLine& command_line) {
  PortList list = list_midi_inputs(api_for_backend(command_line.backend));
  if (auto* failure = std::get_if<PortFailed>(&list)) {
    return "Could not open MIDI input: " + failure->reason;
  }
  const auto& names = std::get<std::vector<std::string>>(list);
  if (names.empty()) write_line(stdout, "There are no MIDI input ports.");
  for (std::size_t i = 0; i < names.size(); ++i)
    write_line(stdout, fmt::format("{}: {}", i, escaped_text(names[i])));
  return std::nullopt;
}

// --keybindings: the bindings file for the layout, on standard output.
int run_keybindings(const CommandLine& command_line) {
  const auto layout = open_keyboard_layout(command_line.layout);
  const std::string text = keybindings_json(layout_bindings(*layout, example_keybindings()));
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// The key sender bound; false, its failure written, when it cannot be.
bool bind_keys() {
  try {
    sendKey::Load();
    return true;
  } catch (const std::exception& failure) {
    write_line(stderr, failure.what());
    return false;
  }
}

// The exit status of a mode that ends with a message on failure.
int exit_status(const std::optional<std::string>& message) {
  if (!message) return 0;
  write_line(stderr, *message);
  return 1;
}

// The run, once the keys can be typed.
int run_typing(const CommandLine& command_line) {
  // Before the port opens: a run that cannot type has nothing to do.
  if (sendKey::PlatformBindingTime() == sendKey::BindingTime::kWhenNeeded && !bind_keys()) {
    return 1;
  }
  return exit_status(dispatcher_main(command_line));
}

int run_mode(const CommandLine& command_line) {
  switch (command_line.mode) {
    case Mode::kRun:
      return run_typing(command_line);
    case Mode::kCheck:
      return run_check(command_line);
    case Mode::kList:
      return exit_status(run_list(command_line));
    case Mode::kLearn:
      return exit_status(run_session(command_line, Purpose::kLearn));
    case Mode::kKeybindings:
      return run_keybindings(command_line);
  }
  return 1;
}

// --help and --version: `text` on standard output.
int print_text(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

std::optional<std::string> dispatcher_main(const CommandLine& command_line) {
  return run_session(command_line, Purpose::kType);
}

int program_entry(int argc, char** argv) {
  console::open_missing_standard_streams();
  console::prepare_output();
  if (sendKey::PlatformBindingTime() == sendKey::BindingTime::kAtStart && !bind_keys()) return 1;

  ParsedCommandLine parsed = parse_command_line(console::arguments(argc, argv), TESSILO_VERSION);
  if (auto* help = std::get_if<HelpRequest>(&parsed)) return print_text(help->text);
  if (auto* version = std::get_if<VersionRequest>(&parsed)) return print_text(version->text);
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fputs(usage->text.c_str(), stderr);
    return 2;
  }
  const auto& command_line = std::get<CommandLine>(parsed);
  set_up_logging(command_line);
  try {
    return run_mode(command_line);
  } catch (...) {
    return report_failure();
  }
}

}  // namespace tessilo
