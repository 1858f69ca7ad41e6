// The handler that every incoming MIDI message reaches: it decodes the
// message, finds the first matching command of the mapping file and presses,
// releases or taps the command's keys.
#ifndef TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_
#define TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "focus/focus_source.h"
#include "handling/entry_lookup.h"
#include "handling/focus_mirror.h"
#include "handling/held_keys.h"
#include "handling/match_rule.h"
#include "mapping/command_table.h"
#include "sendKey/send_input.h"

namespace tessilo {

// Action kinds: which phases of a command's key sequence run.
inline constexpr int KEY_UP = 1;
inline constexpr int KEY_DOWN = 2;
inline constexpr int KEY_DOWN_UP = KEY_UP | KEY_DOWN;

// The current time as Unix time in seconds, with its fraction.
double wall_clock_seconds();

class MidiInputHandler {
 public:
  // Reads the mapping file at `config` into `keystrokes`; its failures
  // (ConfigError) leave the constructor. Key events go to `send_input`,
  // without one to the binding of sendKey::Load(); the time stamp starts at
  // `start_time`.
  MidiInputHandler(std::string port, const std::string& config,
                   sendKey::SendInputFunction* send_input = nullptr,
                   double start_time = wall_clock_seconds());
  // Listens to `feed`, by which entries with `app` apply, and starts it if an entry has `app` (a
  // WARNING if it cannot know the focus). Once, before the first message, on the thread that
  // starts the other threads.
  void follow_focus(FocusFeed& feed);
  // The same for `index`, a reloaded mapping, before replace_commands() puts it in place; on the
  // thread of follow_focus().
  void follow_focus_for(const EntryIndex& index);

  // Takes a report of the focus, on any thread; a change of what applies is logged "focus: NAME".
  void focus_changed(const AppFocus& focus);

  // Handles one message: logs it at DEBUG level and runs the keys of the entry it matches (a note
  // on presses, a note off or a velocity-0 note on releases, anything else taps); an unmatched
  // control change 120 or 123 releases every held key. Never throws.
  void operator()(std::span<const std::uint8_t> message, double deltatime);

  // Releases every held key, the last pressed first, as the code it went down
  // as, each logged "release: NAME"; a failure is logged and the next goes up
  // all the same; a refused key-up keeps its key held. On the handling thread.
  void release_held_keys();

  // The keys that the handler holds, readable on any thread (HeldCodes),
  // also after the handler is gone.
  std::shared_ptr<const HeldCodes> held_codes() const { return held_codes_; }

  // The first command filed under the message's (normalised) status that
  // matches and applies; nothing when none does (see EntryLookup).
  const KeyStroke* lookup_command(int status, std::optional<int> channel, std::optional<int> data1,
                                  std::optional<int> data2) {
    return lookup_.find(status, channel, data1, data2);
  }

  // Presses (KEY_DOWN), releases (KEY_UP) or taps (KEY_DOWN_UP: press, 10 ms, release) `keys` in
  // order through `send_input` as the constructor's. A failing press ends the action, a failing
  // release only its key, each logged at ERROR level; a refused event is no failure. Never throws.
  static void do_command(const std::vector<std::string>& keys, int action_type,
                         sendKey::SendInputFunction* send_input = nullptr);

  // Reads the mapping file into `keystrokes`, which changes afterwards only
  // through replace_commands().
  void load_config(const std::string& filename);

  // Puts `index` (loaded by load_commands) in place of the entries: the held
  // keys are released first, and the lookup starts over; the port name and
  // the time stamp stay. On the thread that handles the messages, between
  // two of them.
  void replace_commands(EntryIndex index);

  std::string port;
  double _wallclock;
  // The one index of the mapping file's entries, which the lookup, --check
  // and --learn read.
  EntryIndex keystrokes;

 private:
  // Starts the lookup over with `keystrokes`.
  void restart_lookup();
  // do_command, keeping `held` (if any) up to date: a held key name is
  // released as the code it went down as, and a refused key-up of a held key
  // is logged "Could not release the key NAME." and leaves it held.
  static void run_key_steps(const std::vector<std::string>& keys, int action_type,
                            sendKey::SendInputFunction* send_input, HeldKeys* held);
  // Logs the exception in hand as a failed key step.
  static void log_failed_step();

  static int action_for(int status, std::optional<int> data2);
  // Control change 120 or 123 on any channel, with any value.
  static bool is_panic(int status, std::optional<int> data1);
  // Out of line, so that the call operation's common path stays short.
  void log_message(int status, std::optional<int> channel, std::optional<int> data1,
                   std::optional<int> data2) const;

  EntryLookup lookup_{keystrokes};
  // Before held_keys_, which publishes to it.
  std::shared_ptr<HeldCodes> held_codes_ = std::make_shared<HeldCodes>();
  HeldKeys held_keys_;
  sendKey::SendInputFunction* send_input_;

  FocusMirror mirror_;
  // The main thread's: whether the source is started, or why it cannot
  // know the focus.
  bool focus_started_ = false;
  std::optional<std::string> focus_unknown_;
  FocusFeed* feed_ = nullptr;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_MIDI_INPUT_HANDLER_H_
