#include "midi_input_handler.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "log.h"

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

MidiInputHandler::MidiInputHandler(std::string port, const std::string& config, KeyOutput& output,
                                   double start_time, std::vector<EntryReport>* reports)
    : port(std::move(port)), _wallclock(start_time), held_keys_(output) {
  load_config(config, reports);
}

void MidiInputHandler::load_config(const std::string& filename, std::vector<EntryReport>* reports) {
  load_commands(filename, keystrokes, reports);
  index_commands();
}

void MidiInputHandler::replace_commands(CommandTable table) {
  held_keys_.release_all();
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
}

void MidiInputHandler::operator()(std::span<const std::uint8_t> message, double deltatime,
                                  void* /*data*/) {
  _wallclock += deltatime;
  if (message.empty()) {
    logger().debug("[{}] @{:.0f} empty message ignored", port, std::trunc(_wallclock));
    return;
  }
  const auto [status, channel, data1, data2] = decode_message(message);
  const bool debug = logger().enabled(LogLevel::kDebug);
  if (debug) log_message(status, channel, data1, data2);

  // lookup_command, with its cache hit inline.
  const std::uint32_t key = cache_key(status, channel, data1, data2);
  const auto cached = cache_.find(key);
  const KeyStroke* command =
      cached ? *cached : find_and_remember(key, status, channel, data1, data2);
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

int MidiInputHandler::action_for(int status, std::optional<int> data2) {
  // The lookup needs no such care: a note off is looked up as the note on of
  // the same bytes, so the velocity-0 note on finds what its note off would.
  const bool ends_note = status == NOTE_OFF || (status == NOTE_ON && data2 == 0);
  if (ends_note) return KEY_UP;
  return status == CONTROL_CHANGE ? KEY_DOWN_UP : KEY_DOWN;
}

void MidiInputHandler::log_message(int status, std::optional<int> channel, std::optional<int> data1,
                                   std::optional<int> data2) const {
  logger().debug("[{}] @{:.0f} CH:{:>2} s:{:02X} d1:{} d2:{}", port, std::trunc(_wallclock),
                 channel ? std::to_string(*channel) : "-", status,
                 data1 ? std::to_string(*data1) : "None",
                 data2 && *data2 != 0 ? std::to_string(*data2) : "");
}

const KeyStroke* MidiInputHandler::lookup_command(int status, std::optional<int> channel,
                                                  std::optional<int> data1,
                                                  std::optional<int> data2) {
  std::uint32_t key = cache_key(status, channel, data1, data2);
  if (auto cached = cache_.find(key)) return *cached;
  return find_and_remember(key, status, channel, data1, data2);
}

const KeyStroke* MidiInputHandler::find_and_remember(std::uint32_t key, int status,
                                                     std::optional<int> channel,
                                                     std::optional<int> data1,
                                                     std::optional<int> data2) {
  const KeyStroke* command = find_command(status, channel, data1, data2);
  cache_.insert(key, command);
  return command;
}

const KeyStroke* MidiInputHandler::find_command(int status, std::optional<int> channel,
                                                std::optional<int> data1,
                                                std::optional<int> data2) const {
  const LookedUpMessage message = looked_up({status, channel, data1, data2});
  auto keys = match_keys_.find(message.status);
  if (keys == match_keys_.end()) return nullptr;
  const std::vector<MatchKey>& list = keys->second;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (matches(list[i], message)) return &keystrokes.at(message.status)[i];
  }
  return nullptr;
}

void MidiInputHandler::do_command(const std::vector<std::string>& keys, int action_type,
                                  KeyOutput& output) {
  try {
    if (action_type == KEY_DOWN || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("press: {}", key);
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
      logger().info("release: {}", key);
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
