/*
 * Runs strip builds on a thread of their own and hands each result back as a future on the loop
 * that made the worker. The constructor starts the worker, which makes a job port and sends that
 * port's send end back through _ready; until it arrives, rasterize queues jobs in
 * _waitingForWorker. Each job carries a rising id that keys its completer in _pending. The worker
 * paints the job with rasterizeChartStrip, catches any throw and posts the result to _results,
 * where _deliver completes the matching completer. The destructor stops the worker and fails every
 * completer still pending.
 */
#include "app/chart/paint/chart_strip_raster_worker.hpp"

#include <QElapsedTimer>
#include <QPainter>

#include "app/chart/paint/pixel_bands.hpp"
#include "app/chart/paint/polyline_rasterizer.hpp"
#include "app/chart/paint/qpainter_canvas.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::chart::paint {

using detail::StripRasterJob;
using detail::StripRasterResult;

ChartStripRaster rasterizeChartStrip(const ChartStripPicture& picture, QSize pixelSize, double scale,
                                     const ChartStripRasterWorker::ImageFactory& makeImage) {
  // Allocation failure gives a null image, not an exception.
  QImage image = makeImage ? makeImage(pixelSize) : QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
  // A null image, whether from the factory or from a failed allocation, becomes a throw; the
  // worker catches it and delivers it as the build's failure.
  if (image.isNull()) throw StateError("no image of " + std::to_string(pixelSize.width()) + " x " +
                                       std::to_string(pixelSize.height()) + " pixels for a chart strip");
  // The image starts fully transparent, so occupiedRects afterwards finds only what the picture
  // drew.
  image.fill(Qt::transparent);
  QPainter painter;
  if (!painter.begin(&image)) throw StateError("cannot paint on the chart strip's image");
  PolylineRasterizer rasterizer;
  {
    // The canvas works at ratio 1 on the image's own pixels; the scale below maps the picture's
    // coordinates onto it, e.g. scale 2 puts a point at (10, 5) on pixel (20, 10).
    QPainterCanvas canvas(painter, QSizeF(image.size()), 1.0, StrokeMode::rasterizer, &rasterizer);
    canvas.scale(scale, scale);
    picture.draw(canvas);
    // flush is called inside the block, while the painter is still active and before the canvas
    // goes away.
    canvas.flush();
  }
  painter.end();
  auto occupied = occupiedRects(image);
  return {std::move(image), std::move(occupied)};
}

// After running until idle, this waits for a post and runs again for as long as any build is
// pending; callbacks run by the loop may take new builds, and the condition then waits for those
// too.
void drainStripBuilds(async::ManualLoop& loop, const ChartStripRasterWorker& worker) {
  loop.runUntilIdle();
  while (worker.inFlight() > 0) {
    loop.waitForPost();
    loop.runUntilIdle();
  }
}

ChartStripRasterWorker::ChartStripRasterWorker(ImageFactory makeImage)
    : _loop(async::EventLoop::current()),
      _results(_loop, [this](StripRasterResult r) { _deliver(std::move(r)); }),
      _ready(_loop, [this](worker::SendPort<StripRasterJob> jobs) {
        // The worker's job port has arrived: jobs taken before it are sent in the order rasterize
        // took them.
        _jobs = jobs;
        for (auto& job : _waitingForWorker) _jobs->send(std::move(job));
        _waitingForWorker.clear();
      }) {
  _worker = std::make_unique<worker::Worker>(
      [results = _results.sendPort(), ready = _ready.sendPort(),
       makeImage = std::move(makeImage)](worker::WorkerContext& context) mutable {
        auto jobs = std::make_shared<worker::ReceivePort<StripRasterJob>>(
            context.loop(), [results, makeImage](StripRasterJob job) {
              // The result carries the job's id, which is how _deliver finds the completer.
              StripRasterResult result{job.id, {}, nullptr, 0};
              QElapsedTimer timer;
              timer.start();
              try {
                result.raster = rasterizeChartStrip(*job.picture, job.pixelSize, job.scale, makeImage);
              } catch (...) {
                result.failure = std::current_exception();
              }
              // The time is counted for failed builds as well.
              result.rasterMicros = timer.nsecsElapsed() / 1000;
              job.picture.reset();  // released here, before the owner may drop its own reference
              results.send(std::move(result));
            });
        // The job port goes back to the owner's loop; context.keep is given the receive port
        // because the local shared_ptr ends with this lambda.
        ready.send(jobs->sendPort());
        context.keep(jobs);
      });
}

ChartStripRasterWorker::~ChartStripRasterWorker() {
  _worker.reset();  // stops after the build in progress; its result is dropped with the closed port
  _results.close();
  _ready.close();
  // The map is moved to a local first, so completing a completer cannot change the map being
  // iterated.
  auto pending = std::move(_pending);
  for (auto& [id, completer] : pending) {
    completer.completeError(std::make_exception_ptr(StateError("chart strip build cancelled")));
  }
}

async::Future<ChartStripRaster> ChartStripRasterWorker::rasterize(std::shared_ptr<const ChartStripPicture> picture,
                                                                  QSize pixelSize, double scale) {
  // Ids start at 1 and only rise, so every build gets its own key in _pending.
  const auto id = ++_nextId;
  auto& completer = _pending[id];
  StripRasterJob job{id, std::move(picture), pixelSize, scale};
  if (_jobs) {
    _jobs->send(std::move(job));
  } else {
    _waitingForWorker.push_back(std::move(job));
  }
  return completer.future();
}

void ChartStripRasterWorker::_deliver(StripRasterResult result) {
  const auto it = _pending.find(result.id);
  // An id that is no longer pending is ignored.
  if (it == _pending.end()) return;
  // The completer is copied out because erasing the entry destroys it.
  const auto completer = it->second;
  _pending.erase(it);
  _rasterMicros += result.rasterMicros;
  ++_completed;
  if (result.failure) {
    completer.completeError(result.failure);
  } else {
    completer.complete(std::move(result.raster));
  }
}

}  // namespace corvantis::chart::paint
