// For the tests of what follows the focus (focus: focus_source.h): a source
// whose reports the test makes, on its own thread.
#ifndef TESSILO_TESTS_FAKE_FOCUS_SOURCE_H_
#define TESSILO_TESTS_FAKE_FOCUS_SOURCE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "focus/focus_source.h"

namespace tessilo::testing {

class FakeFocusSource : public FocusSource {
 public:
  // `started` is set once start() runs. With `reason` the focus cannot be
  // known, for that reason.
  explicit FakeFocusSource(bool* started, std::optional<std::string> reason = std::nullopt)
      : started_(started), reason_(std::move(reason)) {}

  std::optional<std::string> start(Report report) override {
    *started_ = true;
    if (!reason_) report_ = std::move(report);
    return reason_;
  }

  // Reports the application of `names` as the one with the focus; the
  // source must have started.
  void report(std::vector<std::string> names) const { report_(AppFocus{std::move(names)}); }

 private:
  bool* started_;
  std::optional<std::string> reason_;
  Report report_;
};

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_FAKE_FOCUS_SOURCE_H_
