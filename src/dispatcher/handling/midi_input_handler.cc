#include "midi_input_handler.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "log.h"

namespace tessilo {
namespace {

constexpr auto kControlChangePause = std::chrono::milliseconds(10);

// Packs a message as received: 8 bits of status, 5 of channel (0 when
// absent), 9 each of data (256 when absent). Keyed on what arrived, the cache
// stays right whatever the match rule makes of the message.
std::uint32_t cache_key(const DecodedMessage& message) {
  auto byte_or_absent = [](std::optional<int> value) {
    return static_cast<std::uint32_t>(value ? (*value & 0xFF) : 0x100);
  };
  return static_cast<std::uint32_t>(message.status & 0xFF) |
         static_cast<std::uint32_t>(message.channel.value_or(0) & 0x1F) << 8 |
         byte_or_absent(message.data1) << 13 | byte_or_absent(message.data2) << 22;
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
  const DecodedMessage decoded = decode_message(message);
  const bool debug = logger().enabled(LogLevel::kDebug);
  if (debug) log_message(decoded.status, decoded.channel, decoded.data1, decoded.data2);

  // lookup_command, with its cache hit inline.
  const std::uint32_t key = cache_key(decoded);
  const auto cached = cache_.find(key);
  const KeyStroke* command = cached ? *cached : find_and_remember(key, decoded);
  if (!command) {
    if (debug) logger().debug("no cmd");
    return;
  }
  do_command(command->keys, action_for(decoded.status, decoded.data2), held_keys_);
}

int MidiInputHandler::action_for(int status, std::optional<int> data2) {
  // The lookup needs no such care: a note off is looked up as the note on of
  // the same bytes, so the velocity-0 note on finds what its note off would.
  const bool ends_note = status == kNoteOff || (status == kNoteOn && data2 == 0);
  if (ends_note) return KEY_UP;
  return status == kControlChange ? KEY_DOWN_UP : KEY_DOWN;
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
  const DecodedMessage message{status, channel, data1, data2};
  const std::uint32_t key = cache_key(message);
  if (auto cached = cache_.find(key)) return *cached;
  return find_and_remember(key, message);
}

const KeyStroke* MidiInputHandler::find_and_remember(std::uint32_t key,
                                                     const DecodedMessage& message) {
  const KeyStroke* command = find_command(looked_up(message));
  cache_.insert(key, command);
  return command;
}

const KeyStroke* MidiInputHandler::find_command(const LookedUpMessage& message) const {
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
      std::this_thread::sleep_for(kControlChangePause);
    }
    if (action_type == KEY_UP || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("release: {}", key);
        output.ReleaseKey(key, output.SetKeyboardConsts(key));
      }
    }
  } catch (const std::exception& failure) {
    logger().error("Error calling external command.\n{}", failure.what());
  } catch (...) {
    logger().error("Error calling external command.\n{}", "an unknown failure");
  }
}

}  // namespace tessilo
