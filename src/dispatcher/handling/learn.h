// Learning (--learn): for each message that arrives, the mapping entry that
// would match it, ready to paste into a mapping file, so that nobody has to
// work out status, channel and data bytes by hand.
#ifndef TESSILO_DISPATCHER_HANDLING_LEARN_H_
#define TESSILO_DISPATCHER_HANDLING_LEARN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "command_table.h"

namespace tessilo {

class MidiInputHandler;

class Learner {
 public:
  // Names a command of the loaded mapping file, as in "entry 3 'Play'
  // (line 12)".
  using Describe = std::function<std::string(const KeyStroke&)>;

  // Without a handler every message is learned; with one, a message that a
  // command of its mapping file already matches is shown as a comment naming
  // that command.
  Learner(MidiInputHandler* handler, Describe describe);

  // The line to print for `message`: a one-line mapping entry in the form and
  // with the values that would match it (note on and off as a noteon entry of
  // the note, control change with its value as looked up: 63, 64 or 65), or a
  // comment ("# ...") for a message that no entry can match or that a command
  // matches already. Nothing when the line was shown before (each one is
  // shown once; a note off of a learned note shows nothing).
  std::optional<std::string> learn(std::span<const std::uint8_t> message);

 private:
  MidiInputHandler* handler_;
  Describe describe_;
  std::set<std::string> shown_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_HANDLING_LEARN_H_
