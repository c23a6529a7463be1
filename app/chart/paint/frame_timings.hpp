#pragma once
// Frame timings for the load governor: the build phase is the chart's frame tick, the raster phase the
// plot's first paint after that tick. A paint without a tick before it (an expose) is not a frame of
// the chart's loop and is not recorded.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/chart/chart_load_governor.hpp"

namespace corvantis::chart::paint {

class FrameTimingsRecorder {
 public:
  using Clock = std::function<std::int64_t()>;  // monotonic microseconds
  explicit FrameTimingsRecorder(Clock nowMicros) : _now(std::move(nowMicros)) {}

  void buildStarted() { _buildStart = _now(), _building = true; }
  void buildFinished();
  void rasterStarted();
  void rasterFinished();
  // The finished frames since the last call, oldest first.
  std::vector<ChartFrameTiming> take();

 private:
  Clock _now;
  bool _building = false, _built = false, _rastering = false;
  ChartFrameTiming _current;
  std::int64_t _buildStart = 0;
  std::vector<ChartFrameTiming> _finished;
};

}  // namespace corvantis::chart::paint
