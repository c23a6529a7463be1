#pragma once
// Time arithmetic of the chart. Times are seconds as 64-bit floats; slice, tile and strip boundaries are
// whole microseconds, so they never drift with floating-point error. Comparisons at boundaries allow
// kChartTimeEpsilon seconds.

#include <cmath>
#include <cstdint>

namespace corvantis::models {

inline constexpr double kChartTimeEpsilon = 0.000000001;
inline constexpr double kMicrosPerSecond = 1'000'000.0;

// Far beyond any session (about 146,000 years) and far from the int64 limits, so that the conversions
// below never overflow: casting an out-of-range double to an integer is undefined.
inline constexpr double kChartMicrosLimit = 4'611'686'018'427'387'904.0;  // 2^62

inline bool isFiniteTime(double t) { return std::isfinite(t); }

inline std::int64_t saturatedMicros(double micros) {
  if (std::isnan(micros)) return 0;
  if (micros >= kChartMicrosLimit) return static_cast<std::int64_t>(kChartMicrosLimit);
  if (micros <= -kChartMicrosLimit) return -static_cast<std::int64_t>(kChartMicrosLimit);
  return static_cast<std::int64_t>(micros);
}

// seconds × 1,000,000 rounded half away from zero (std::round rounds halves away from zero).
inline std::int64_t roundedMicros(double seconds) { return saturatedMicros(std::round(seconds * kMicrosPerSecond)); }

// floor(seconds × 1,000,000).
inline std::int64_t flooredMicros(double seconds) { return saturatedMicros(std::floor(seconds * kMicrosPerSecond)); }

// Integer division rounded towards minus infinity; divisor > 0.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

inline double microsToSeconds(std::int64_t micros) { return static_cast<double>(micros) / kMicrosPerSecond; }

// x clamped to [lo, hi]. std::clamp is undefined for lo > hi; here the upper limit wins then.
inline double clampToRange(double x, double lo, double hi) {
  if (lo > hi) return hi;
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace corvantis::models
