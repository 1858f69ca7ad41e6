// --reload: the mapping file loaded again when it is saved, and put in place
// of the running one between two messages.
#ifndef TESSILO_DISPATCHER_APP_MAPPING_RELOAD_H_
#define TESSILO_DISPATCHER_APP_MAPPING_RELOAD_H_

#include <functional>
#include <string>

#include "handling/midi_input_handler.h"
#include "mapping/mapping_watch.h"

namespace tessilo {

class MappingReload {
 public:
  // Runs a task where it may touch the handler: on the handling thread among
  // the messages (Session::run_on_thread), or at once while no thread
  // handles them.
  using RunAmongMessages = std::function<void(std::function<void()>)>;

  // Watches the mapping file at `path` from now on: make it before the file
  // is loaded at start (see MappingWatch).
  explicit MappingReload(const std::string& path, WatchedFiles& files = disk_files());

  // At a tick of the main thread: once the watch says that the file was
  // saved anew, loads it here, as at start (the loader's DEBUG and ERROR
  // lines). A load that fails is logged at ERROR level as "Mapping file not
  // reloaded; keeping the previous mapping." with the reason on the next
  // line, and `handler` keeps its commands. Else `run` is given the task
  // that puts the new commands in place (MidiInputHandler::replace_commands)
  // and then says at INFO level "Mapping file reloaded: N commands". Before,
  // each key name that does not resolve in keybindings.json is logged at
  // WARNING level as --check words it (one line when the bindings file fails
  // as a whole); the file is reloaded all the same.
  void at_tick(MidiInputHandler& handler, const RunAmongMessages& run);

 private:
  MappingWatch watch_;
};

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_APP_MAPPING_RELOAD_H_
