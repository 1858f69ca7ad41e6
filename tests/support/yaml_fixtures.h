// YAML texts that tests of the readers share.
#ifndef TESSILO_TESTS_YAML_FIXTURES_H_
#define TESSILO_TESTS_YAML_FIXTURES_H_

#include <string>

namespace tessilo::testing {

// A mapping file of ten anchors, each naming the one before ten times: 10^10
// values if its aliases were written out.
inline std::string ten_anchors_of_ten() {
  std::string laughs = "- &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    std::string previous = "*a" + std::to_string(i - 1);
    laughs += "- &a" + std::to_string(i) + " [" + previous;
    for (int k = 1; k < 10; ++k) laughs += ", " + previous;
    laughs += "]\n";
  }
  return laughs;
}

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_YAML_FIXTURES_H_
