#include "app/chart/chart_error_reporter.hpp"

#include "platform/core/failure.hpp"

namespace corvantis::chart {

void runReportingFailures(const ChartErrorReporter& reporter, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    const auto failure = std::current_exception();
    if (!reporter) return;
    try {
      reporter(failure, failureText(failure));
    } catch (...) {
      // A reporter that fails itself has nowhere left to report to.
    }
  }
}

}  // namespace corvantis::chart
