#include "handling/midi_input_handler.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "console/log.h"
#include "sendKey/send_key.h"
#include "text/text.h"

namespace tessilo {
namespace {

constexpr auto CONTROL_CHANGE_PAUSE = std::chrono::milliseconds(10);

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

MidiInputHandler::MidiInputHandler(std::string port, const std::string& config,
                                   sendKey::SendInputFunction* send_input, double start_time)
    : port(std::move(port)), _wallclock(start_time), send_input_(send_input) {
  held_keys_.share(held_codes_.get());
  load_config(config);
}

void MidiInputHandler::load_config(const std::string& filename) {
  load_commands(filename, keystrokes);
  restart_lookup();
}

void MidiInputHandler::replace_commands(EntryIndex index) {
  release_held_keys();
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
    lookup_.restart(mirror_.judge_by(keystrokes.app_sets()), &mirror_);
  }
}

void MidiInputHandler::follow_focus(FocusFeed& feed) {
  feed_ = &feed;
  feed.listen([this](const AppFocus& focus) { focus_changed(focus); });
  follow_focus_for(keystrokes);
}

void MidiInputHandler::follow_focus_for(const EntryIndex& index) {
  const std::size_t count = commands_with_app(index);
  if (count == 0 || !feed_) return;
  if (!focus_started_ && !focus_unknown_) {
    focus_unknown_ = feed_->start();
    focus_started_ = !focus_unknown_;
  }
  if (focus_unknown_) {
    logger().warning("The focused application cannot be known: {}. Left out: {} with 'app'.",
                     *focus_unknown_, counted(count, "entry", "entries"));
  }
}

void MidiInputHandler::focus_changed(const AppFocus& focus) {
  if (mirror_.report(focus)) logger().debug("focus: {}", shown_focus(focus));
}

void MidiInputHandler::operator()(std::span<const std::uint8_t> message, double deltatime) {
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
    if (is_panic(status, data1)) release_held_keys();
    return;
  }
  run_key_steps(command->keys, action_for(status, data2), send_input_, &held_keys_);
}

bool MidiInputHandler::is_panic(int status, std::optional<int> data1) {
  // All Sound Off and All Notes Off: what a controller's or a sequencer's
  // panic button sends on every channel.
  constexpr int kAllSoundOff = 120;
  constexpr int kAllNotesOff = 123;
  if (status != CONTROL_CHANGE || !data1) return false;
  return *data1 == kAllSoundOff || *data1 == kAllNotesOff;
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

namespace {

enum class KeyDirection { kDown, kUp };

// Sends the event through `send_input`, without one through the binding of
// sendKey::Load(). False when the system refused it.
bool send_key_event(sendKey::ScanCode code, KeyDirection direction,
                    sendKey::SendInputFunction* send_input) {
  if (direction == KeyDirection::kDown) {
    return send_input ? sendKey::PressKey(code, *send_input) : sendKey::PressKey(code);
  }
  return send_input ? sendKey::ReleaseKey(code, *send_input) : sendKey::ReleaseKey(code);
}

// A refused key-down holds nothing and is no error.
void press(const std::string& key, sendKey::SendInputFunction* send_input, HeldKeys* held) {
  const sendKey::ScanCode code = sendKey::SetKeyboardConsts(key);
  if (send_key_event(code, KeyDirection::kDown, send_input) && held) held->pressed(key, code);
}

// A held key goes up as the code it went down as, whatever the bindings say
// by now; a refused key-up of a held key leaves it held for a later release.
void release(const std::string& key, sendKey::SendInputFunction* send_input, HeldKeys* held) {
  const std::optional<sendKey::ScanCode> held_as = held ? held->code_of(key) : std::nullopt;
  const sendKey::ScanCode code = held_as ? *held_as : sendKey::SetKeyboardConsts(key);
  if (send_key_event(code, KeyDirection::kUp, send_input)) {
    if (held) held->released(code);
  } else if (held && held->holds(code)) {
    logger().error("Could not release the key {}.", key);
  }
}

}  // namespace

void MidiInputHandler::do_command(const std::vector<std::string>& keys, int action_type,
                                  sendKey::SendInputFunction* send_input) {
  run_key_steps(keys, action_type, send_input, nullptr);
}

void MidiInputHandler::run_key_steps(const std::vector<std::string>& keys, int action_type,
                                     sendKey::SendInputFunction* send_input, HeldKeys* held) {
  try {
    if (action_type == KEY_DOWN || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("press: {}", escaped_text(key, LineFeed::kKept));
        press(key, send_input, held);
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
        release(key, send_input, held);
      } catch (...) {
        log_failed_step();
      }
    }
  }
}

void MidiInputHandler::release_held_keys() {
  // A copy: each release changes the record.
  const std::vector<HeldKeys::Key> keys = held_keys_.keys();
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    logger().info("release: {}", escaped_text(key->name, LineFeed::kKept));
    const auto failed = [&](std::string_view description) {
      logger().error("Could not release the held key {}.\n{}", key->name, description);
    };
    try {
      if (!send_key_event(key->code, KeyDirection::kUp, send_input_)) {
        failed("the system did not insert the key event");  // and it stays held
        continue;
      }
    } catch (const std::exception& failure) {
      failed(failure.what());
    } catch (...) {
      failed("an unknown failure");
    }
    held_keys_.released(key->code);  // also after a failure: it is not tried again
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
