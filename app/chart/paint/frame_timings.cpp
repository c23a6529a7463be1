/*
 * Tracks one frame at a time through build and then raster. Each step is ignored unless the one
 * before it happened, so a raster with no finished build is not recorded. Each completed frame is
 * appended to _finished until take empties it.
 */
#include "app/chart/paint/frame_timings.hpp"

namespace corvantis::chart::paint {

void FrameTimingsRecorder::buildFinished() {
  if (!_building) return;
  _building = false;
  _built = true;
  _rastering = false;
  // The raster times stay zero until rasterStarted and rasterFinished fill them in.
  _current = {_buildStart, _now(), 0, 0};
}

void FrameTimingsRecorder::rasterStarted() {
  if (!_built) return;
  _current.rasterStartMicros = _now();
  _rastering = true;
}

void FrameTimingsRecorder::rasterFinished() {
  if (!_rastering) return;
  _current.rasterFinishMicros = _now();
  _rastering = false;
  _built = false;
  _finished.push_back(_current);
}

std::vector<ChartFrameTiming> FrameTimingsRecorder::take() {
  std::vector<ChartFrameTiming> out;
  out.swap(_finished);
  return out;
}

}  // namespace corvantis::chart::paint
