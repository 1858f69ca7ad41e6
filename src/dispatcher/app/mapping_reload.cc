#include "app/mapping_reload.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "check/mapping_check.h"
#include "console/log.h"
#include "mapping/command_table.h"
#include "mapping/config_error.h"
#include "text/regular_file.h"
#include "text/text.h"

namespace tessilo {
namespace {

// A typo in a key name that a save brought in would otherwise show only when
// its pad fails; the mapping is taken all the same, as the bindings are read
// at each key step and may be mended in the meantime.
void warn_of_unresolved_keys(const std::string& path, const EntryIndex& index) {
  for (const std::string& line : unresolved_keys(path, index)) {
    logger().warning("{}", line);
  }
}

}  // namespace

MappingReload::MappingReload(const std::string& path, WatchedFiles& files) : watch_(path, files) {}

void MappingReload::at_tick(MidiInputHandler& handler, const RunAmongMessages& run) {
  if (!watch_.changed()) return;
  // Shared, so that the task stays copyable without copying the index.
  auto index = std::make_shared<EntryIndex>();
  try {
    load_commands(watch_.path(), *index);
  } catch (const LoadInterrupted&) {
    return;  // the run ends
  } catch (const std::bad_alloc&) {
    index.reset();
    release_free_memory();
    logger().error("Mapping file not reloaded; keeping the previous mapping.\n{}",
                   "out of memory: the system would not give the memory that loading it needs");
    return;
  } catch (const std::exception& failure) {
    logger().error("Mapping file not reloaded; keeping the previous mapping.\n{}", failure.what());
    return;
  }
  warn_of_unresolved_keys(watch_.path(), *index);
  handler.follow_focus_for(*index);
  run([&handler, index] {
    const std::size_t count = index->filed_count();
    handler.replace_commands(std::move(*index));
    release_free_memory();  // the previous commands' memory
    logger().info("Mapping file reloaded: {}", counted(count, "command", "commands"));
  });
}

}  // namespace tessilo
