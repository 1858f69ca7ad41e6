/*
 * Formats a file name, place and problem into a ConfigError that is returned, not thrown; throwing
 * is the caller's step.
 */
#include "mapping/config_error.h"

#include <fmt/format.h>

namespace tessilo {

ConfigError parse_error(const std::string& filename, std::uint32_t line, std::uint32_t column,
                        std::string_view problem) {
  return ConfigError(fmt::format("Could not parse config file {}: error at line {}, column {}: {}",
                                 filename, line, column, problem));
}

}  // namespace tessilo
