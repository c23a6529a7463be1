#pragma once
// The strips' raster worker: one thread of its own that paints a strip's recorded picture with our
// polyline rasteriser into a transparent premultiplied ARGB32 image, one build at a time, and posts the
// image and where it holds pixels (or the failure) back to the loop that made the worker. A null image,
// a failed QPainter::begin or a throw is a failed build. Every build it takes completes: with its image,
// with its failure, or, when the worker goes away first, as cancelled.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/chart/paint/chart_strip_frame.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/async/future.hpp"
#include "platform/worker/port.hpp"
#include "platform/worker/worker.hpp"

namespace corvantis::chart::paint {

// A painted strip: its image and the rectangles of it that hold pixels (see occupiedRects).
struct ChartStripRaster {
  QImage image;
  std::vector<QRect> occupied;
};

namespace detail {
struct StripRasterJob {
  std::int64_t id = 0;
  std::shared_ptr<const ChartStripPicture> picture;  // read only, on the worker while the build runs
  QSize pixelSize;
  double scale = 1;
};
struct StripRasterResult {
  std::int64_t id = 0;
  ChartStripRaster raster;
  std::exception_ptr failure;
  std::int64_t rasterMicros = 0;
};
}  // namespace detail

class ChartStripRasterWorker {
 public:
  // Makes the image a build paints into, on the worker thread; tests give one that fails.
  using ImageFactory = std::function<QImage(QSize)>;

  // Results arrive on the current loop, which must outlive the worker.
  explicit ChartStripRasterWorker(ImageFactory makeImage = {});
  // Cancels what it has not delivered yet and stops its thread.
  ~ChartStripRasterWorker();
  ChartStripRasterWorker(const ChartStripRasterWorker&) = delete;
  ChartStripRasterWorker& operator=(const ChartStripRasterWorker&) = delete;

  // The picture drawn scaled by `scale` into an image of pixelSize.
  async::Future<ChartStripRaster> rasterize(std::shared_ptr<const ChartStripPicture> picture, QSize pixelSize,
                                            double scale);

  // Builds taken and not yet delivered.
  std::size_t inFlight() const { return _pending.size(); }
  // Time spent painting on the worker, for the benchmark.
  std::int64_t rasterMicros() const { return _rasterMicros; }
  std::int64_t completedBuilds() const { return _completed; }

 private:
  void _deliver(detail::StripRasterResult result);

  async::EventLoop& _loop;
  worker::ReceivePort<detail::StripRasterResult> _results;
  worker::ReceivePort<worker::SendPort<detail::StripRasterJob>> _ready;
  std::optional<worker::SendPort<detail::StripRasterJob>> _jobs;
  std::vector<detail::StripRasterJob> _waitingForWorker;
  std::map<std::int64_t, async::Completer<ChartStripRaster>> _pending;
  std::int64_t _nextId = 0;
  std::int64_t _rasterMicros = 0;
  std::int64_t _completed = 0;
  std::unique_ptr<worker::Worker> _worker;
};

// On a manual loop: runs it until the worker has delivered every build it took and the store has started
// no further one. For tests, benchmarks and the probe.
void drainStripBuilds(async::ManualLoop& loop, const ChartStripRasterWorker& worker);

// Paints the picture scaled into a fresh transparent image; throws when it cannot.
ChartStripRaster rasterizeChartStrip(const ChartStripPicture& picture, QSize pixelSize, double scale,
                                     const ChartStripRasterWorker::ImageFactory& makeImage);

}  // namespace corvantis::chart::paint
