/*
 * Turns each MIDI message into key presses and releases. A message is split into status, channel
 * and up to two data bytes, a command is looked up for them, and its status decides whether the
 * keys are pressed, released or both. Lookups go through a cache of pointers to commands in
 * `keystrokes`, so the configuration has to be loaded before messages arrive and its lists left in
 * place afterwards.
 */
#include "dispatcher/midi_input_handler.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "dispatcher/log.h"
#include "sendKey/keybindings.h"
#include "sendKey/send_key.h"

namespace tessilo {
namespace {

constexpr int kNoteOff = 0x80;
constexpr int kNoteOn = 0x90;
constexpr int kControlChange = 0xB0;
constexpr auto kControlChangePause = std::chrono::milliseconds(10);

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Packs the four lookup arguments as received: 8 bits of status, 5 of channel
// (0 when absent), 9 each of data (256 when absent).
std::uint32_t cache_key(int status, std::optional<int> channel, std::optional<int> data1,
                        std::optional<int> data2) {
  auto byte_or_absent = [](std::optional<int> value) {
    return static_cast<std::uint32_t>(value ? (*value & 0xFF) : 0x100);
  };
  // The fields start at bits 0, 8, 13 and 22. Status 0x90, channel 1, data 60 and 100 give 144 +
  // 256 + 491520 + 419430400 = 419922320.
  return static_cast<std::uint32_t>(status & 0xFF) |
         static_cast<std::uint32_t>(channel.value_or(0) & 0x1F) << 8 | byte_or_absent(data1) << 13 |
         byte_or_absent(data2) << 22;
}

bool single_number_matches(const CommandData& data, std::optional<int> data1) {
  // A command without data fits only a message without a first data byte; it is no wildcard for
  // every note.
  if (std::holds_alternative<NoData>(data)) return !data1;
  const auto* number = std::get_if<std::int64_t>(&data);
  return number && data1 && *number == *data1;
}

bool pair_matches(const CommandData& data, std::optional<int> data1, std::optional<int> data2) {
  const auto* list = std::get_if<DataList>(&data);
  return list && list->size() >= 2 && data1 && data2 && (*list)[0] == *data1 &&
         (*list)[1] == *data2;
}

void log_message(const std::string& port, double wallclock, int status, std::optional<int> channel,
                 std::optional<int> data1, std::optional<int> data2) {
  if (!logger().enabled(LogLevel::kDebug)) return;
  // Truncated first because the format rounds: 12.7 is logged as 12, not 13. A second data byte of
  // 0 is left blank, like an absent one.
  logger().debug("[{}] @{:.0f} CH:{:>2} s:{:02X} d1:{} d2:{}", port, std::trunc(wallclock),
                 channel ? std::to_string(*channel) : "-", status,
                 data1 ? std::to_string(*data1) : "None",
                 data2 && *data2 != 0 ? std::to_string(*data2) : "");
}

}  // namespace

MidiInputHandler::MidiInputHandler(std::string port, const std::string& config)
    : port(std::move(port)), _wallclock(wall_clock_seconds()) {
  load_config(config);
}

void MidiInputHandler::load_config(const std::string& filename) {
  load_commands(filename, keystrokes);
}

void MidiInputHandler::operator()(std::span<const std::uint8_t> message, double deltatime,
                                  void* /*data*/) {
  // Added before the empty check, so that the clock also counts the time carried by ignored
  // messages.
  _wallclock += deltatime;
  if (message.empty()) {
    logger().debug("[{}] @{:.0f} empty message ignored", port, std::trunc(_wallclock));
    return;
  }
  int first = message[0];
  // 0x93 gives status 0x90 and channel 4; from 0xF0 on the low bits belong to the status, and
  // there is no channel.
  int status = first < 0xF0 ? first & 0xF0 : first;
  std::optional<int> channel;
  if (first < 0xF0) channel = (first & 0x0F) + 1;
  std::optional<int> data1, data2;
  if (message.size() >= 2) data1 = message[1];
  if (message.size() >= 3) data2 = message[2];
  log_message(port, _wallclock, status, channel, data1, data2);

  const KeyStroke* command = lookup_command(status, channel, data1, data2);
  if (!command) {
    logger().debug("no cmd");
    return;
  }
  int action = status == kNoteOff ? KEY_UP : status == kControlChange ? KEY_DOWN_UP : KEY_DOWN;
  do_command(command->keys, action);
}

const KeyStroke* MidiInputHandler::lookup_command(int status, std::optional<int> channel,
                                                  std::optional<int> data1,
                                                  std::optional<int> data2) {
  std::uint32_t key = cache_key(status, channel, data1, data2);
  // A stored null counts as a hit, so messages without a command skip the list search too.
  if (auto cached = cache_.find(key)) return *cached;
  const KeyStroke* command = find_command(status, channel, data1, data2);
  cache_.insert(key, command);
  return command;
}

const KeyStroke* MidiInputHandler::find_command(int status, std::optional<int> channel,
                                                std::optional<int> data1,
                                                std::optional<int> data2) const {
  if (status == kNoteOff) {
    // A release thus finds the command of its press; the caller's own status is unchanged and
    // still selects KEY_UP.
    status = kNoteOn;
  } else if (status == kControlChange && data2 && *data2 != 64) {
    // Folds the values on either side of 64 into one each: 10 becomes 63 and 100 becomes 65.
    data2 = *data2 < 64 ? 63 : 65;
  }
  auto list = keystrokes.find(status);
  if (list == keystrokes.end()) return nullptr;
  for (const KeyStroke& command : list->second) {
    if (channel && command.channel != *channel) continue;
    // The first match in list order wins. A note command may give the note alone or a pair; other
    // statuses need the pair.
    if (status == kNoteOn && single_number_matches(command.data, data1)) return &command;
    if (pair_matches(command.data, data1, data2)) return &command;
  }
  return nullptr;
}

// Keys are released in the order they were pressed. An exception ends the step with an error in
// the log and goes no further, so later messages are still handled.
void MidiInputHandler::do_command(const std::vector<std::string>& keys, int action_type) {
  try {
    if (action_type == KEY_DOWN || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("press: {}", key);
        sendKey::PressKey(sendKey::SetKeyboardConsts(key));
      }
    }
    if (action_type == KEY_DOWN_UP) {
      logger().info("delay");
      std::this_thread::sleep_for(kControlChangePause);
    }
    if (action_type == KEY_UP || action_type == KEY_DOWN_UP) {
      for (const auto& key : keys) {
        logger().info("release: {}", key);
        sendKey::ReleaseKey(sendKey::SetKeyboardConsts(key));
      }
    }
  } catch (const std::exception& failure) {
    logger().error("Error calling external command.\n{}", failure.what());
  } catch (...) {
    logger().error("Error calling external command.\n{}", "an unknown failure");
  }
}

}  // namespace tessilo
