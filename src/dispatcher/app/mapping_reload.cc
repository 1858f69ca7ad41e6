#include "mapping_reload.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "command_table.h"
#include "config_error.h"
#include "log.h"
#include "regular_file.h"
#include "text.h"

namespace tessilo {
namespace {

std::size_t command_count(const CommandTable& table) {
  std::size_t count = 0;
  for (const auto& [status, commands] : table) count += commands.size();
  return count;
}

}  // namespace

MappingReload::MappingReload(const std::string& path, WatchedFiles& files) : watch_(path, files) {}

void MappingReload::at_tick(MidiInputHandler& handler, const RunAmongMessages& run) {
  if (!watch_.changed()) return;
  // Shared, so that the task stays copyable without copying the table.
  auto table = std::make_shared<CommandTable>();
  try {
    load_commands(watch_.path(), *table);
  } catch (const LoadInterrupted&) {
    return;  // the run ends
  } catch (const std::bad_alloc&) {
    table.reset();
    release_free_memory();
    logger().error("Mapping file not reloaded; keeping the previous mapping.\n{}",
                   "out of memory: the system would not give the memory that loading it needs");
    return;
  } catch (const std::exception& failure) {
    logger().error("Mapping file not reloaded; keeping the previous mapping.\n{}", failure.what());
    return;
  }
  handler.follow_focus_for(*table);
  run([&handler, table] {
    const std::size_t count = command_count(*table);
    handler.replace_commands(std::move(*table));
    release_free_memory();  // the previous commands' memory
    logger().info("Mapping file reloaded: {}", counted(count, "command", "commands"));
  });
}

}  // namespace tessilo
