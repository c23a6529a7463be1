#pragma once
// Where the chart reports a failure that it must not let out of a paint event or a timer slot.

#include <exception>
#include <functional>
#include <string>

namespace corvantis::chart {

// The failure and its text form.
using ChartErrorReporter = std::function<void(std::exception_ptr failure, const std::string& text)>;

// Runs fn; a failure goes to the reporter (or is dropped without one) instead of propagating.
void runReportingFailures(const ChartErrorReporter& reporter, const std::function<void()>& fn) noexcept;

}  // namespace corvantis::chart
