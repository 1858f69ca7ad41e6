// Reports that another thread makes (a watch's, a source's), kept for the
// test's thread to wait on.
#ifndef TESSILO_TESTS_REPORT_LOG_H_
#define TESSILO_TESTS_REPORT_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace tessilo::testing {

template <typename Report>
class ReportLog {
 public:
  // What the reporting thread calls; the log must outlive the reporter.
  std::function<void(const Report&)> callback() {
    return [this](const Report& report) {
      std::lock_guard lock(mutex_);
      reports_.push_back(report);
      changed_.notify_all();
    };
  }

  // Whether `done` holds of the reports so far within `timeout`.
  template <typename Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(reports_); });
  }

  // Whether the last report is `report` within `timeout` (or was already).
  bool wait_for_last(const Report& report, std::chrono::milliseconds timeout) {
    return wait_until(
        [&](const std::vector<Report>& reports) {
          return !reports.empty() && reports.back() == report;
        },
        timeout);
  }

  std::vector<Report> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

}  // namespace tessilo::testing

#endif  // TESSILO_TESTS_REPORT_LOG_H_
