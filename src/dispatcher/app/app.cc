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
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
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

// The MIDI input of a start-up that failed after the port was opened, when
// the input must not be destroyed (FailureDisposal::kAbandon, midi_input.h):
// on that way out the input is not released, and the process ends at once
// after the failure's message.
MidiInput* g_abandoned_input = nullptr;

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

// A normal run: the messages go to the handler, which types.
class RunTarget : public MessageTarget {
 public:
  explicit RunTarget(std::unique_ptr<MidiInputHandler> handler) : handler_(std::move(handler)) {}
  void handle(std::span<const std::uint8_t> message, double deltatime) override {
    (*handler_)(message, deltatime);
  }
  void release_held_keys() override { handler_->release_held_keys(); }
  void port_renamed(const std::string& name) override { handler_->port = name; }
  std::shared_ptr<const HeldCodes> held_codes() const override { return handler_->held_codes(); }

 private:
  std::unique_ptr<MidiInputHandler> handler_;
};

// What --learn follows the focus with: only a mapping with entries for one
// application makes the focused application's name of use.
std::unique_ptr<FocusSource> focus_for_learning(const MidiInputHandler* handler) {
  if (!handler || commands_with_app(handler->keystrokes) == 0) return nullptr;
  return make_focus_source();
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

// --learn: each message becomes a line on standard output; nothing is typed.
// A line that cannot be written (the pager that read them was quit) ends the
// run through `end_request`.
class LearnTarget : public MessageTarget {
 public:
  LearnTarget(std::unique_ptr<MidiInputHandler> handler, EndRequest& end_request)
      : handler_(std::move(handler)),
        end_request_(end_request),
        learner_(
            handler_.get(), [this](const KeyStroke& command) { return describe(command); },
            focus_for_learning(handler_.get())) {}
  void handle(std::span<const std::uint8_t> message, double) override {
    // Flushed line by line: the output is often piped into a file or a pager.
    if (auto line = learner_.learn(message); line && !write_line(stdout, *line)) {
      end_request_.ask();
    }
  }
  void release_held_keys() override {}
  void port_renamed(const std::string&) override {}

 private:
  std::string describe(const KeyStroke& command) const {
    return entry_reference(handler_->keystrokes.entry_of(command));
  }

  std::unique_ptr<MidiInputHandler> handler_;
  EndRequest& end_request_;
  Learner learner_;
};

// --wait: while the port is not there, the mapping is loaded (as at start, so
// that a bad file ends the run before any waiting) into `target` and the
// port looked for at each tick; `at_tick` runs at each tick as in the main
// loop. False when an interrupt ended the waiting.
template <typename MakeTarget, typename AtTick>
bool wait_for_port(const CommandLine& command_line, MakeTarget& make_target, AtTick& at_tick,
                   EndRequest& end_request, std::unique_ptr<MessageTarget>& target) {
  PortWait wait(command_line.port, api_for_backend(command_line.backend));
  if (wait.over()) return true;
  target = make_target(command_line.port.value_or(""), end_request);
  if (command_line.port) {
    logger().info("Waiting for a MIDI input port matching '{}'", *command_line.port);
  } else {
    logger().info("Waiting for a MIDI input port");
  }
  while (!console::wait_for_interrupt(MAIN_LOOP_TICK)) {
    if (wait.over()) return true;
    // No thread handles messages yet: the target is this thread's.
    at_tick([](const std::function<void()>& task) { task(); });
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

// What a session writes on standard output once it has been interrupted.
enum class AtEnd { kBlankLine, kNothing };

// Opens the port, builds the target with `make_target` (which may load the
// mapping file and fail; it is given the run's end request), and runs the
// main loop until an interrupt or the end request.
// `ready_line` gives the INFO line that says the session runs, from the port's
// name; `at_tick` runs at each tick of the main loop, given how to run a task
// among the messages (MappingReload::RunAmongMessages).
template <typename MakeTarget, typename ReadyLine, typename AtTick>
std::optional<std::string> run_session(const CommandLine& command_line, MakeTarget make_target,
                                       ReadyLine ready_line, AtTick at_tick, AtEnd at_end) {
  console::InterruptCatcher interrupts;
  EndRequest end_request;
  std::unique_ptr<MessageTarget> target;
  if (command_line.wait &&
      !wait_for_port(command_line, make_target, at_tick, end_request, target)) {
    return std::nullopt;
  }

  // Made before the port opens, so that it takes every message from the
  // first; they wait in it until the target is attached.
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
  try {
    if (target) {
      target->port_renamed(opened.port_name);  // made while waiting
    } else {
      target = make_target(opened.port_name, end_request);
    }
  } catch (...) {
    if (opened.midiin->disposal_on_failure() == FailureDisposal::kAbandon) {
      g_abandoned_input = opened.midiin.release();
      static_cast<void>(queue.release());  // the abandoned input may still call into it
    }
    throw;
  }
  queue->set_thread_start([threads = opened.midiin->client_threads()] {
    name_this_thread(HANDLING_THREAD_NAME);
    logger().debug("{}", make_this_thread_realtime(priority_wish(threads)));
  });
  std::shared_ptr<const HeldCodes> held = target->held_codes();
  Session session(std::move(opened.midiin), std::move(queue), std::move(target), opened.port_name,
                  console::interrupt_count, std::chrono::seconds(3),
                  [held] { release_held_and_give_up(held); });
  logger().info("{}", ready_line(opened.port_name));

  while (!console::wait_for_interrupt(MAIN_LOOP_TICK) && !end_request.asked()) {
    session.watch_port();
    at_tick([&session](std::function<void()> task) { session.run_on_thread(std::move(task)); });
  }
  if (at_end == AtEnd::kBlankLine) write_line(stdout, "");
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
  const CheckResult result =
      check_mapping(*command_line.config, index, rejected, send_key_output());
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

std::optional<std::string> run_learn(const CommandLine& command_line) {
  auto make_target = [&](const std::string& port_name,
                         EndRequest& end_request) -> std::unique_ptr<MessageTarget> {
    std::unique_ptr<MidiInputHandler> handler;
    if (command_line.config) {
      handler = std::make_unique<MidiInputHandler>(port_name, *command_line.config);
      handler->follow_focus(make_focus_source());
    }
    return std::make_unique<LearnTarget>(std::move(handler), end_request);
  };
  const auto ready_line = [](const std::string& port_name) {
    return fmt::format(
        "Learning from {}: each message prints a mapping entry. Press Control-C to exit.",
        escaped_text(port_name));
  };
  const auto at_tick = [](const MappingReload::RunAmongMessages&) {};
  return run_session(command_line, make_target, ready_line, at_tick, AtEnd::kNothing);
}

}  // namespace

std::optional<std::string> dispatcher_main(const CommandLine& command_line) {
  std::optional<MappingReload> reload;
  MidiInputHandler* handler = nullptr;  // the target's, while the session lasts
  auto make_target = [&](const std::string& port_name,
                         EndRequest&) -> std::unique_ptr<MessageTarget> {
    // Before the load: a save while it loads is seen at the next ticks.
    if (command_line.reload) reload.emplace(*command_line.config);
    auto made = std::make_unique<MidiInputHandler>(port_name, *command_line.config);
    made->follow_focus(make_focus_source());
    handler = made.get();
    return std::make_unique<RunTarget>(std::move(made));
  };
  const auto at_tick = [&](const MappingReload::RunAmongMessages& run) {
    if (reload) reload->at_tick(*handler, run);
  };
  const auto ready_line = [](const std::string&) {
    return std::string("Entering main loop. Press Control-C to exit.");
  };
  return run_session(command_line, make_target, ready_line, at_tick, AtEnd::kBlankLine);
}

int program_entry(int argc, char** argv) {
  console::open_missing_standard_streams();
  console::prepare_output();
  const auto bind_keys = [] {
    try {
      sendKey::Load();
      return true;
    } catch (const std::exception& failure) {
      write_line(stderr, failure.what());
      return false;
    }
  };
  if (sendKey::PlatformBindingTime() == sendKey::BindingTime::kAtStart && !bind_keys()) return 1;

  ParsedCommandLine parsed = parse_command_line(console::arguments(argc, argv), TESSILO_VERSION);
  if (auto* help = std::get_if<HelpRequest>(&parsed)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (auto* version = std::get_if<VersionRequest>(&parsed)) {
    std::fputs(version->text.c_str(), stdout);
    return 0;
  }
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fputs(usage->text.c_str(), stderr);
    return 2;
  }
  const auto& command_line = std::get<CommandLine>(parsed);
  set_up_logging(command_line);

  try {
    std::optional<std::string> message;
    switch (command_line.mode) {
      case Mode::kRun:
        // Before the port opens: a run that cannot type has nothing to do.
        if (sendKey::PlatformBindingTime() == sendKey::BindingTime::kWhenNeeded && !bind_keys()) {
          return 1;
        }
        message = dispatcher_main(command_line);
        break;
      case Mode::kCheck:
        return run_check(command_line);
      case Mode::kList:
        message = run_list(command_line);
        break;
      case Mode::kLearn:
        message = run_learn(command_line);
        break;
      case Mode::kKeybindings:
        return run_keybindings(command_line);
    }
    if (message) {
      write_line(stderr, *message);
      return 1;
    }
    return 0;
  } catch (const LoadInterrupted&) {
    // Ended while the mapping file was loaded: a quiet end, as while the
    // port is opened.
    if (g_abandoned_input != nullptr) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return 0;
  } catch (const std::exception& failure) {
    // A bare "std::bad_alloc" would tell the user nothing.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    write_line(stderr, memory ? OUT_OF_MEMORY : std::string_view(failure.what()));
    if (g_abandoned_input != nullptr) {
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return 1;
  }
}

}  // namespace tessilo
