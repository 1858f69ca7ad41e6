#include "handling/midi_input_handler.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "console/log.h"
#include "text/text.h"

namespace tessilo {
namespace {

constexpr auto CONTROL_CHANGE_PAUSE = std::chrono::milliseconds(10);

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

MidiInputHandler::MidiInputHandler(std::string port, const std::string& config, KeyOutput& output,
                                   double start_time)
    : port(std::move(port)), _wallclock(start_time), held_keys_(output) {
  held_keys_.share(held_codes_.get());
  load_config(config);
}

void MidiInputHandler::load_config(const std::string& filename) {
  load_commands(filename, keystrokes);
  restart_lookup();
}

void MidiInputHandler::replace_commands(EntryIndex index) {
  held_keys_.release_all();
  keystrokes = std::move(index);
  restart_lookup();
}

void MidiInputHandler::restart_lookup() {
  // Without entries for an application the focus decides nothing: every
  // entry applies, and no report is taken. Otherwise the focus last
  // reported (none before the first report) decides, from the first message
  // on.
  if (commands_with_app(keystrokes) == 0) {
    lookup_.restart(FocusState{1}, nullptr);
  } else {
    lookup_.restart(focus_.judge_by(keystrokes.app_sets()), &focus_);
  }
}

void MidiInputHandler::follow_focus(std::unique_ptr<FocusSource> source) {
  focus_source_ = std::move(source);
  follow_focus_for(keystrokes);
}

void MidiInputHandler::follow_focus_for(const EntryIndex& index) {
  const std::size_t count = commands_with_app(index);
  if (count == 0 || !focus_source_) return;
  if (!focus_started_ && !focus_unknown_) {
    focus_unknown_ = focus_source_->start([this](const AppFocus& focus) { focus_changed(focus); });
    focus_started_ = !focus_unknown_;
  }
  if (focus_unknown_) {
    logger().warning("The focused application cannot be known: {}. Left out: {} with 'app'.",
                     *focus_unknown_, counted(count, "entry", "entries"));
  }
}

void MidiInputHandler::focus_changed(const AppFocus& focus) {
  if (focus_.report(focus)) logger().debug("focus: {}", shown_focus(focus));
}

void MidiInputHandler::operator()(std::span<const std::uint8_t> message, double deltatime,
                                  void* /*data*/) {
  _wallclock += deltatime;
  if (message.empty()) {
    logger().debug("[{}] @{:.0f} empty message ignored", escaped_text(port, LineFeed::kKept),
                   std::trunc(_wallclock));
    return;
  }
  const auto [status, channel, data1, data2] = decode_message(message);
  const bool debug = logger().enabled(LogLevel::kDebug);
  if (debug) log_message(status, channel, data1, data2);

  const KeyStroke* command = lookup_.find(message);
  if (!command) {
    if (debug) logger().debug("no cmd");
    if (is_panic(status, data1)) held_keys_.release_all();
    return;
  }
  do_command(command->keys, action_for(status, data2), held_keys_);
}

bool MidiInputHandler::is_panic(int status, std::optional<int> data1) {
  // All Sound Off and All Notes Off: what a controller's or a sequencer's
  // panic button sends on every channel.
  constexpr int kAllSoundOff = 120;
  constexpr int kAllNotesOff = 123;
  if (status != CONTROL_CHANGE || !data1) return false;
  return *data1 == kAllSoundOff || *data1 == kAllNotesOff;
}

bool MidiInputHandler::ends_note(int status, std::optional<int> data2) {
  return status == NOTE_OFF || (status == NOTE_ON && data2 == 0);
}

int MidiInputHandler::action_for(int status, std::optional<int> data2) {
  // The lookup needs no such care: a note off is looked up as the note on of
  // the same bytes, so the velocity-0 note on finds what its note off would.
  if (ends_note(status, data2)) return KEY_UP;
  return status == CONTROL_CHANGE ? KEY_DOWN_UP : KEY_DOWN;
}

void MidiInputHandler::log_message(int status, std::optional<int> channel, std::optional<int> data1,
                                   std::optional<int> data2) const {
  logger().debug("[{}] @{:.0f} CH:{:>2} s:{:02X} d1:{} d2:{}", escaped_text(port, LineFeed::kKept),
                 std::trunc(_wallclock), channel ? std::to_string(*channel) : "-", status,
                 data1 ? std::to_string(*data1) : "None",
                 data2 && *data2 != 0 ? std::to_string(*data2) : "");
}

void MidiInputHandler::do_command(const std::vector<std::string>& keys, int action_type,
                                  KeyOutput& output) {
  try {
    if (action_type == KEY_DOWN || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("press: {}", escaped_text(key, LineFeed::kKept));
        output.PressKey(key, output.SetKeyboardConsts(key));
      }
    }
    if (action_type == KEY_DOWN_UP) {
      logger().info("delay");
      std::this_thread::sleep_for(CONTROL_CHANGE_PAUSE);
    }
  } catch (...) {
    log_failed_step();
    return;
  }
  if (action_type == KEY_UP || action_type == KEY_DOWN_UP) {
    // Each key of the release phase on its own: one that cannot be released
    // must not keep the others down.
    for (const auto& key : keys) {
      logger().info("release: {}", escaped_text(key, LineFeed::kKept));
      try {
        output.ReleaseKey(key, output.code_to_release(key));
      } catch (...) {
        log_failed_step();
      }
    }
  }
}

void MidiInputHandler::log_failed_step() {
  try {
    throw;
  } catch (const std::exception& failure) {
    logger().error("Error calling external command.\n{}", failure.what());
  } catch (...) {
    logger().error("Error calling external command.\n{}", "an unknown failure");
  }
}

}  // namespace tessilo
