/*
 * Turns one strip's key and captured inputs into a strip frame. The series values for the strip's
 * range, widened by contextSecs on both sides, become paths. If a series keyed "position" exists,
 * it and the side of it with no more series are recorded as a vector picture, and the other series
 * are rasterised by the worker into the frame's image. When no series is left for the image, a
 * frame with a transparent 1×1 placeholder is returned at once. Otherwise the frame is made when
 * the worker's future completes, and a failure of the build or of the frame becomes the returned
 * future's error.
 */
#include "app/chart/paint/chart_strip_renderer.hpp"

#include <algorithm>
#include <cmath>

#include "app/chart/paint/chart_paints.hpp"
#include "app/models/chart_time.hpp"

namespace corvantis::chart::paint {

namespace {

// Device pixels for one side are ceil(logical × ratio), at least 1 and at most limit; e.g. 100.3 ×
// 1.5 = 150.45 gives 151.
int clampedPixels(double logical, double ratio, int limit) {
  const double px = std::ceil(logical * ratio);
  if (!(px >= 1)) return 1;  // NaN too
  // The clamp happens in double before the cast, so a huge value cannot overflow int.
  return static_cast<int>(std::min(px, static_cast<double>(limit)));
}

// Records series from … to-1 as polylines in one picture, stopping at the end of paths; each is
// stroked with its series' colour and the style's width and anti-aliasing. Index i in paths and in
// series must describe the same series.
std::shared_ptr<ChartStripPicture> recordPaths(const std::vector<chart::detail::ChartSeriesPath>& paths,
                                               const std::vector<chart::detail::Series>& series,
                                               const ChartRenderStyle& style, std::size_t from, std::size_t to) {
  auto picture = std::make_shared<ChartStripPicture>();
  for (std::size_t i = from; i < to && i < paths.size(); ++i) {
    std::vector<QPointF> points;
    points.reserve(paths[i].points.size());
    for (const auto& p : paths[i].points) points.emplace_back(p.x, p.y);
    picture->add(std::move(points), *seriesStrokePaint(QColor::fromRgba(series[i].color), style.antiAlias,
                                                       style.lineWidth));
  }
  return picture;
}

}  // namespace

QSize chartStripImagePixelSize(const RealtimeChartLogicalSize& logicalSize, double devicePixelRatio) {
  return {clampedPixels(logicalSize.width, devicePixelRatio, kMaxStripImageWidth),
          clampedPixels(logicalSize.height, devicePixelRatio, kMaxStripImageHeight)};
}

async::Future<RealtimeChartStripFramePtr> renderRealtimeChartStrip(
    ChartStripRasterWorker& worker, const RealtimeChartStripKey& key,
    const std::shared_ptr<const RealtimeChartStripInputs>& inputs) {
  const double s = models::microsToSeconds(key.startMicros);
  const double e = models::microsToSeconds(key.endMicros);
  const double ratio = key.devicePixelRatio;
  const auto size = key.logicalSize;
  const auto& in = *inputs;
  // Values are taken for [s − contextSecs, e + contextSecs], while the paths below are laid out
  // from s.
  const auto values = chart::detail::chartValueSeriesFromSnapshot(in.series, in.snapshot, ratio, in.pixelsPerSecond,
                                                                  e + in.contextSecs, s - in.contextSecs);
  const auto paths =
      chart::detail::buildChartSeriesPathsFromValues(values, in.series, in.style, in.pixelsPerSecond, size.height, s);

  const std::size_t n = in.series.size();
  const auto at = std::find_if(in.series.begin(), in.series.end(), [](const auto& x) { return x.key == "position"; });
  std::optional<ChartStripFrame::PositionPart> position;
  std::size_t imageFrom = 0, imageTo = n;
  if (at != in.series.end()) {
    const auto p = static_cast<std::size_t>(at - in.series.begin());
    ChartStripFrame::PositionPart part;
    // The picture takes position plus the side with no more series, ties going to the front. With
    // n = 5 and p = 1, 5 − 1 − 1 = 3 ≥ 1, so series 0 and 1 form the picture and 2 … 4 the image.
    // With p = 3, 1 ≥ 3 fails, so 3 and 4 form the picture and 0 … 2 the image.
    part.pictureFirst = n - p - 1 >= p;
    if (part.pictureFirst) {
      part.picture = *recordPaths(paths, in.series, in.style, 0, p + 1);
      imageFrom = p + 1;
    } else {
      part.picture = *recordPaths(paths, in.series, in.style, p, n);
      imageTo = p;
    }
    // When position is the only series, nothing is left for the image.
    part.hasImage = imageFrom < imageTo;
    position = std::move(part);
  }

  // Everything is captured by value, so makeFrame stays usable in the callback after this function
  // has returned.
  const auto makeFrame = [s, e, size, pps = in.pixelsPerSecond, ratio](
                             ChartStripRaster raster, std::optional<ChartStripFrame::PositionPart> pos) {
    return std::static_pointer_cast<RealtimeChartStripFrame>(std::make_shared<ChartStripFrame>(
        std::move(raster.image), s, e, size, pps, ratio, std::move(pos), std::move(raster.occupied)));
  };
  // With no series for the image, no build is started and the frame is ready at once.
  if (imageFrom >= imageTo) {
    QImage placeholder(1, 1, QImage::Format_ARGB32_Premultiplied);
    placeholder.fill(Qt::transparent);
    return async::Future<RealtimeChartStripFramePtr>::value(
        makeFrame({std::move(placeholder), {}}, std::move(position)));
  }

  auto picture = recordPaths(paths, in.series, in.style, imageFrom, imageTo);
  // The image size comes from chartStripImagePixelSize and the picture is drawn scaled by the
  // ratio, so logical coordinates land on device pixels.
  auto image = worker.rasterize(std::move(picture), chartStripImagePixelSize(size, ratio), ratio);
  async::Completer<RealtimeChartStripFramePtr> done;
  // position is moved into the callback because this function returns before the build completes.
  image.onComplete([done, makeFrame, position = std::move(position)](const async::Future<ChartStripRaster>& f) mutable {
    // A failed build passes its error on unchanged.
    if (f.hasError()) {
      done.completeError(f.errorOrNull());
      return;
    }
    // Making the frame may fail too; then nothing of it is kept.
    try {
      done.complete(makeFrame(f.get(), std::move(position)));
    } catch (...) {
      done.completeError(std::current_exception());
    }
  });
  return done.future();
}

}  // namespace corvantis::chart::paint
