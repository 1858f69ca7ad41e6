#include "handling/midi_input_handler.h"

#include <algorithm>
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

// Packs the four lookup arguments as received: 8 bits of status, 5 of channel
// (0 when absent), 9 each of data (256 when absent). Keyed on what arrived,
// the cache stays right whatever the match rule makes of the message.
std::uint32_t cache_key(int status, std::optional<int> channel, std::optional<int> data1,
                        std::optional<int> data2) {
  auto byte_or_absent = [](std::optional<int> value) {
    return static_cast<std::uint32_t>(value ? (*value & 0xFF) : 0x100);
  };
  return static_cast<std::uint32_t>(status & 0xFF) |
         static_cast<std::uint32_t>(channel.value_or(0) & 0x1F) << 8 | byte_or_absent(data1) << 13 |
         byte_or_absent(data2) << 22;
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

MidiInputHandler::MidiInputHandler(std::string port, const std::string& config,
                                   sendKey::SendInputFunction* send_input, double start_time,
                                   std::vector<EntryReport>* reports)
    : port(std::move(port)), _wallclock(start_time), send_input_(send_input) {
  held_keys_.share(held_codes_.get());
  load_config(config, reports);
}

void MidiInputHandler::load_config(const std::string& filename, std::vector<EntryReport>* reports) {
  load_commands(filename, keystrokes, reports);
  index_commands();
}

void MidiInputHandler::replace_commands(CommandTable table) {
  release_held_keys();
  // The sets of commands that the notes started under are the old table's.
  held_keys_.forget_notes();
  keystrokes = std::move(table);
  index_commands();
  // Its entries point into the table that is gone.
  cache_ = LookupCache<const KeyStroke*>(kCacheSize);
}

void MidiInputHandler::index_commands() {
  match_keys_.clear();
  for (const auto& [status, commands] : keystrokes) {
    auto& keys = match_keys_[status];
    keys.reserve(commands.size());
    for (const KeyStroke& command : commands) keys.push_back(MatchKey::of(command));
  }
  index_apps();
}

void MidiInputHandler::index_apps() {
  app_lists_.clear();
  app_list_of_.clear();
  if (commands_with_app(keystrokes) == 0) return;
  app_lists_.emplace_back();  // list 0: every application
  for (const auto& [status, commands] : keystrokes) {
    auto& lists = app_list_of_[status];
    lists.reserve(commands.size());
    for (const KeyStroke& command : commands) {
      std::vector<std::string> names = app_names(command);
      auto known = std::find(app_lists_.begin(), app_lists_.end(), names);
      if (known == app_lists_.end()) known = app_lists_.insert(known, std::move(names));
      lists.push_back(static_cast<std::uint32_t>(known - app_lists_.begin()));
    }
  }
  // The focus last reported (none before the first report) decides what
  // applies, from the first message on.
  std::lock_guard lock(reported_.mutex);
  reported_.lists = app_lists_;
  reported_.applies = applies_to(reported_.lists, reported_.names);
  applies_seen_ = {reported_.applies};
  applies_now_ = 0;
  changes_taken_ = reported_.changes.load(std::memory_order_relaxed);
}

MidiInputHandler::Applies MidiInputHandler::applies_to(const AppLists& lists,
                                                       const std::vector<std::string>& names) {
  Applies now(lists.size());
  for (std::size_t list = 0; list < lists.size(); ++list) {
    now[list] = applies(lists[list], names) ? 1 : 0;
  }
  return now;
}

std::size_t commands_with_app(const CommandTable& table) {
  std::size_t count = 0;
  for (const auto& [status, commands] : table) {
    count += static_cast<std::size_t>(
        std::count_if(commands.begin(), commands.end(),
                      [](const KeyStroke& command) { return !command.app.empty(); }));
  }
  return count;
}

void MidiInputHandler::follow_focus(FocusFeed& feed) {
  focus_ = &feed;
  feed.listen([this](const AppFocus& focus) { focus_changed(focus); });
  follow_focus_for(keystrokes);
}

void MidiInputHandler::follow_focus_for(const CommandTable& table) {
  const std::size_t count = commands_with_app(table);
  if (count == 0 || !focus_) return;
  if (!focus_started_ && !focus_unknown_) {
    focus_unknown_ = focus_->start();
    focus_started_ = !focus_unknown_;
  }
  if (focus_unknown_) {
    logger().warning("The focused application cannot be known: {}. Left out: {} with 'app'.",
                     *focus_unknown_, counted(count, "entry", "entries"));
  }
}

void MidiInputHandler::focus_changed(const AppFocus& focus) {
  std::vector<std::string> names;
  names.reserve(focus.names.size());
  for (const std::string& name : focus.names) names.push_back(ascii_lower(name));
  {
    std::lock_guard lock(reported_.mutex);
    reported_.names = std::move(names);
    if (reported_.lists.empty()) return;
    Applies now = applies_to(reported_.lists, reported_.names);
    if (now == reported_.applies) return;
    reported_.applies = std::move(now);
    reported_.changes.fetch_add(1, std::memory_order_release);
  }
  logger().debug("focus: {}", shown_focus(focus));
}

void MidiInputHandler::take_focus_reports() {
  const std::uint64_t changes = reported_.changes.load(std::memory_order_acquire);
  if (changes == changes_taken_) return;
  changes_taken_ = changes;
  Applies reported;
  {
    std::lock_guard lock(reported_.mutex);
    reported = reported_.applies;
  }
  const std::uint32_t number = applies_number(reported);
  if (number == applies_now_) return;
  applies_now_ = number;
  // The cache holds what applied until now.
  cache_.clear();
}

std::uint32_t MidiInputHandler::applies_number(const Applies& applies) {
  auto known = std::find(applies_seen_.begin(), applies_seen_.end(), applies);
  if (known == applies_seen_.end()) known = applies_seen_.insert(known, applies);
  return static_cast<std::uint32_t>(known - applies_seen_.begin());
}

inline const KeyStroke* MidiInputHandler::cached_lookup(int status, std::optional<int> channel,
                                                        std::optional<int> data1,
                                                        std::optional<int> data2) {
  const std::uint32_t key = cache_key(status, channel, data1, data2);
  const auto cached = cache_.find(key);
  return cached ? *cached : find_and_remember(key, status, channel, data1, data2);
}

const KeyStroke* MidiInputHandler::lookup_for_apps(std::span<const std::uint8_t> message) {
  const auto [status, channel, data1, data2] = decode_message(message);
  return lookup_for_apps(status, channel, data1, data2);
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

  // The message itself to the lookup for applications, not its parts: were
  // they handed on here, the common path would build them in memory.
  const KeyStroke* command =
      app_lists_.empty() ? cached_lookup(status, channel, data1, data2) : lookup_for_apps(message);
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

const KeyStroke* MidiInputHandler::lookup_command(int status, std::optional<int> channel,
                                                  std::optional<int> data1,
                                                  std::optional<int> data2) {
  if (!app_lists_.empty()) return lookup_for_apps(status, channel, data1, data2);
  return cached_lookup(status, channel, data1, data2);
}

const KeyStroke* MidiInputHandler::lookup_for_apps(int status, std::optional<int> channel,
                                                   std::optional<int> data1,
                                                   std::optional<int> data2) {
  take_focus_reports();
  if ((status == NOTE_ON || status == NOTE_OFF) && channel && data1) {
    if (!ends_note(status, data2)) {
      held_keys_.note_started(*channel, *data1, applies_now_);
    } else if (auto started = held_keys_.note_ended(*channel, *data1);
               started && *started != applies_now_) {
      // Not cached: the cache holds what applies now.
      return find_command(status, channel, data1, data2, &applies_seen_[*started]);
    }
  }
  return cached_lookup(status, channel, data1, data2);
}

const KeyStroke* MidiInputHandler::find_and_remember(std::uint32_t key, int status,
                                                     std::optional<int> channel,
                                                     std::optional<int> data1,
                                                     std::optional<int> data2) {
  const KeyStroke* command = find_command(
      status, channel, data1, data2, app_lists_.empty() ? nullptr : &applies_seen_[applies_now_]);
  cache_.insert(key, command);
  return command;
}

const KeyStroke* MidiInputHandler::find_command(int status, std::optional<int> channel,
                                                std::optional<int> data1, std::optional<int> data2,
                                                const Applies* applies) const {
  const LookedUpMessage message = looked_up({status, channel, data1, data2});
  auto keys = match_keys_.find(message.status);
  if (keys == match_keys_.end()) return nullptr;
  const std::vector<MatchKey>& list = keys->second;
  if (!applies) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (matches(list[i], message)) return &keystrokes.at(message.status)[i];
    }
    return nullptr;
  }
  const std::vector<std::uint32_t>& lists = app_list_of_.at(message.status);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (matches(list[i], message) && (*applies)[lists[i]] != 0) {
      return &keystrokes.at(message.status)[i];
    }
  }
  return nullptr;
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
