/*
 * Writes the counters without reporting failure: an unset or empty path, or a file that cannot be
 * opened, ends the call silently with nothing written.
 */
#include "midi/hop_counts.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tessilo {

void write_hop_counts(const MidiInputQueue::Counts& counts) {
  const char* path = std::getenv(HOP_COUNTS_VARIABLE);
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  fmt::print(file, "callbacks {}\npushed {}\npopped {}\nhandled {}\n", counts.callbacks,
             counts.pushed, counts.popped, counts.handled);
  std::fclose(file);
}

}  // namespace tessilo
