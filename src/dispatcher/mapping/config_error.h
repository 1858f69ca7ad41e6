// How loading a mapping file fails: one exception, whose message is what the
// user reads on standard error.
#ifndef TESSILO_DISPATCHER_MAPPING_CONFIG_ERROR_H_
#define TESSILO_DISPATCHER_MAPPING_CONFIG_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessilo {

// A mapping file that is missing, unreadable or rejected; what() is the
// message for standard error.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A load that an end signal cut short (console.h): the program is ending,
// so the mapping file is neither used nor judged.
class LoadInterrupted : public std::runtime_error {
 public:
  LoadInterrupted() : std::runtime_error("interrupted while the mapping file was loaded") {}
};

// Returns "Could not parse config file FILE: error at line L, column C:
// PROBLEM", the place counted from 1.
ConfigError parse_error(const std::string& filename, std::uint32_t line, std::uint32_t column,
                        std::string_view problem);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_MAPPING_CONFIG_ERROR_H_
