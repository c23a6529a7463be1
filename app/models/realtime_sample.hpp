#pragma once
// Chart points and the feedback values published to the real-time page.

#include <array>
#include <cstddef>
#include <string>

namespace corvantis::models {

inline constexpr std::size_t kRealtimeSeriesCount = 6;

// One chart point: a time on the chart's time line (seconds) and the six series values in series order
// (position, load, speed, temperature, current, voltage).
struct RealtimeSamplePoint {
  double t = 0;
  double position = 0;
  double load = 0;
  double speed = 0;
  double temperature = 0;
  double current = 0;
  double voltage = 0;

  // Value number k belongs to the series with index k.
  double valueAt(std::size_t seriesIndex) const {
    switch (seriesIndex) {
      case 0: return position;
      case 1: return load;
      case 2: return speed;
      case 3: return temperature;
      case 4: return current;
      default: return voltage;
    }
  }
  std::array<double, kRealtimeSeriesCount> values() const {
    return {position, load, speed, temperature, current, voltage};
  }
  static RealtimeSamplePoint fromValues(double t, const std::array<double, kRealtimeSeriesCount>& v) {
    return {t, v[0], v[1], v[2], v[3], v[4], v[5]};
  }
};

// The newest values for the real-time page; note the order differs from the chart point's.
struct RealtimeFeedback {
  double position = 0;
  double speed = 0;
  double load = 0;
  double voltage = 0;
  double current = 0;
  double temperature = 0;
  double target = 0;
  bool moving = false;
  std::string status = "timeout";
};

}  // namespace corvantis::models
