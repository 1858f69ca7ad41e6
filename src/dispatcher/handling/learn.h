// Learning (--learn): for each message that arrives, the mapping entry that
// would match it, ready to paste into a mapping file, so that nobody has to
// work out status, channel and data bytes by hand.
#ifndef TESSILO_DISPATCHER_HANDLING_LEARN_H_
#define TESSILO_DISPATCHER_HANDLING_LEARN_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "focus/focus_source.h"
#include "handling/match_rule.h"
#include "mapping/command_table.h"

namespace tessilo {

class MidiInputHandler;

class Learner {
 public:
  // Names a command of the loaded mapping file, as in "entry 3 'Play'
  // (line 12)".
  using Describe = std::function<std::string(const KeyStroke&)>;
  // Takes each line to show (standard output in the program).
  using Print = std::function<void(const std::string& line)>;

  // Without a handler every message is learned; with one, a message that a
  // command of its mapping file already matches is shown as a comment naming
  // that command. The lines of the call operation go to `print`.
  Learner(MidiInputHandler* handler, Describe describe, Print print = nullptr);

  // Prints learn()'s line for `message`, if any: the input queue's consumer.
  void operator()(std::span<const std::uint8_t> message, double deltatime);

  // The line to print for `message`: a one-line mapping entry in the form and
  // with the values that would match it (note on and off as a noteon entry of
  // the note, control change with its value as looked up: 63, 64 or 65), with
  // empty keys and a comment to fill them in, so that it loads as printed; or
  // a comment ("# ...") for a message that no entry can match, that a command
  // matches already, or that is a button's release (a control change below
  // 64 right after the same controller's value above 64). Nothing when the
  // line was shown before (each one is shown once; a note off of a learned
  // note shows nothing). Before the first line learned while another
  // application has the focus than at the last such comment, on a line of
  // its own, a comment names it: "# while 'reaper' has the focus"
  // ('Navigator' or 'firefox', for two names).
  std::optional<std::string> learn(std::span<const std::uint8_t> message);

  // Names the application that `feed` reports to have the focus before the
  // lines learned while it has it. Before the feed starts.
  void follow_focus(FocusFeed& feed);

  // Takes a report of the focus; any thread.
  void focus_changed(const AppFocus& focus);

 private:
  // The comment on the focus to print before a line; empty for none.
  std::string focus_comment();

  MidiInputHandler* handler_;
  Describe describe_;
  Print print_;
  std::set<std::string> shown_;
  std::optional<DecodedMessage> before_;  // the message learned last
  std::mutex focus_mutex_;
  AppFocus focus_;  // under focus_mutex_
  AppFocus commented_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_LEARN_H_
