// The handler that every incoming MIDI message reaches: it decodes the
// message, finds the first matching command of the mapping file and presses,
// releases or taps the command's keys.
#ifndef TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_
#define TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "command_table.h"
#include "held_keys.h"
#include "key_output.h"
#include "lookup_cache.h"
#include "match_rule.h"

namespace tessilo {

// Action kinds: which phases of a command's key sequence run.
inline constexpr int KEY_UP = 1;
inline constexpr int KEY_DOWN = 2;
inline constexpr int KEY_DOWN_UP = KEY_UP | KEY_DOWN;

// The current time as Unix time in seconds, with its fraction.
double wall_clock_seconds();

class MidiInputHandler {
 public:
  // Reads the mapping file at `config` into the command table; its failures
  // (ConfigError) leave the constructor. Key steps go to `output`; the time
  // stamp starts at `start_time`. With `reports`, what the loader saw of each
  // entry is appended to it (see load_commands).
  MidiInputHandler(std::string port, const std::string& config,
                   KeyOutput& output = send_key_output(), double start_time = wall_clock_seconds(),
                   std::vector<EntryReport>* reports = nullptr);

  // Handles one message: advances the time stamp by `deltatime`, decodes the
  // first three bytes, logs them at DEBUG level, and runs the first matching
  // command. A note on with velocity 0 is the note off that MIDI defines it
  // to be: it releases what the same note's note off would. A control change
  // 120 (All Sound Off) or 123 (All Notes Off) that no command matches, on
  // any channel and with any value, releases every held key: a panic. Never
  // throws; key-step failures are logged.
  void operator()(std::span<const std::uint8_t> message, double deltatime, void* data = nullptr);

  // Releases every key that a command pressed and nothing has released since
  // (see HeldKeys::release_all). Call it on the thread that handles the
  // messages, or once that has ended.
  void release_held_keys() { held_keys_.release_all(); }

  // The first command filed under the message's (normalised) status that
  // matches; nothing when none does. Memoised on the four arguments.
  const KeyStroke* lookup_command(int status, std::optional<int> channel, std::optional<int> data1,
                                  std::optional<int> data2);

  // Presses (KEY_DOWN), releases (KEY_UP) or presses, pauses 10 ms and
  // releases (KEY_DOWN_UP) `keys` in order. A failing press is logged at
  // ERROR level and ends the action; a failing release is logged so and the
  // next key is released all the same. Each release sends the key's
  // code_to_release(). Nothing leaves the function.
  static void do_command(const std::vector<std::string>& keys, int action_type,
                         KeyOutput& output = send_key_output());

  // Reads the mapping file into `keystrokes`, which must not change afterwards:
  // the lookup walks a compact copy of its match conditions.
  void load_config(const std::string& filename, std::vector<EntryReport>* reports = nullptr);

  // Puts `table` (loaded by load_commands) in place of the commands: the
  // held keys are released first, and the lookup starts with an empty cache;
  // the port name and the time stamp stay. On the thread that handles the
  // messages, between two of them.
  void replace_commands(CommandTable table);

  std::string port;
  double _wallclock;
  CommandTable keystrokes;

 private:
  // The compact copy of the match conditions, from `keystrokes`.
  void index_commands();
  // Logs the exception in hand as a failed key step.
  static void log_failed_step();

  static int action_for(int status, std::optional<int> data2);
  // Control change 120 or 123 on any channel, with any value.
  static bool is_panic(int status, std::optional<int> data1);
  // Out of line, so that the call operation's common path stays short.
  void log_message(int status, std::optional<int> channel, std::optional<int> data1,
                   std::optional<int> data2) const;
  // The message's parts one by one, not as a DecodedMessage: so they pass in
  // registers, and a cache miss copies nothing through memory.
  const KeyStroke* find_and_remember(std::uint32_t key, int status, std::optional<int> channel,
                                     std::optional<int> data1, std::optional<int> data2);
  const KeyStroke* find_command(int status, std::optional<int> channel, std::optional<int> data1,
                                std::optional<int> data2) const;

  std::unordered_map<std::int64_t, std::vector<MatchKey>> match_keys_;
  static constexpr std::size_t kCacheSize = 128;
  LookupCache<const KeyStroke*> cache_{kCacheSize};
  HeldKeys held_keys_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_
