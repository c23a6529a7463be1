/*
 * Places retained strip frames. For each owned segment it derives a destination in logical pixels
 * relative to the composite's origin, a source crop in image pixels, and a clip to the segment's
 * own time range. retainedStripClips gives the clips for the series layer to clip out, and
 * paintRetainedStrips draws images and position pictures inside them. Both use the same snapped
 * offset, so the clipped-out areas match what is drawn.
 */
#include "app/chart/paint/chart_strip_layer.hpp"

#include <cmath>

#include "app/chart/chart_series_paths.hpp"
#include "app/chart/paint/chart_strip_frame.hpp"
#include "app/models/chart_time.hpp"

namespace corvantis::chart::paint {

namespace {

bool finitePositive(double x) { return std::isfinite(x) && x > 0; }
double usableSide(double x) { return finitePositive(x) ? x : 0.0; }
// A NaN on either side stays NaN (std::min would drop it when it comes second).
double minKeepingNaN(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); }

void drawPicture(ChartCanvas& canvas, const ChartStripFrame& frame, const RealtimeChartSegmentComposite& composite) {
  CanvasSaveGuard guard(canvas);
  // The picture is in the frame's own pixels per second: it is shifted to the frame start relative
  // to the origin, then its x is scaled by the composite's rate over the frame's. Example: 50 →
  // 100 px/s doubles x.
  canvas.translate((frame.startT() - composite.originT()) * composite.pixelsPerSecond(), 0);
  canvas.scale(composite.pixelsPerSecond() / frame.pixelsPerSecond(), 1);
  frame.position()->picture.draw(canvas);
}

}  // namespace

QRectF chartRetainedStripDestinationRect(double devicePixelRatio, double endT, double pixelsPerSecond, double startT) {
  if (!std::isfinite(startT) || !std::isfinite(endT) || endT <= startT || !finitePositive(pixelsPerSecond)) return {};
  // Both edges snap to device pixels; height 1 is a placeholder that the caller replaces with the
  // frame height.
  const double left = snapChartOffsetToDevicePixels(startT * pixelsPerSecond, devicePixelRatio);
  const double right = snapChartOffsetToDevicePixels(endT * pixelsPerSecond, devicePixelRatio);
  if (!std::isfinite(left) || !std::isfinite(right) || !(right > left)) return {};
  return QRectF(QPointF(left, 0), QPointF(right, 1));
}

QSizeF chartRetainedStripPhysicalCropSize(const QRectF& destination, double imageHeight, double imageWidth,
                                          double frameRatio, double logicalHeight, double logicalWidth,
                                          double framePixelsPerSecond, double devicePixelRatio,
                                          double pixelsPerSecond) {
  double w, h;
  // When ratio and rate match the frame's, the crop is the destination's width in device pixels,
  // rounded, e.g. 120.5 × 2 = 241, capped by the image. Otherwise it is the frame's logical size
  // times its own ratio.
  if (std::abs(frameRatio - devicePixelRatio) <= models::kChartTimeEpsilon &&
      std::abs(framePixelsPerSecond - pixelsPerSecond) <= models::kChartTimeEpsilon) {
    w = minKeepingNaN(imageWidth, std::round(destination.width() * devicePixelRatio));
    h = minKeepingNaN(imageHeight, destination.height() * devicePixelRatio);
  } else {
    w = minKeepingNaN(imageWidth, logicalWidth * frameRatio);
    h = minKeepingNaN(imageHeight, logicalHeight * frameRatio);
  }
  // NaN or non-positive sides become 0, which the caller rejects.
  return {usableSide(w), usableSide(h)};
}

std::optional<RetainedSegmentGeometry> retainedSegmentGeometry(const RealtimeChartOwnedSegment& segment,
                                                               const RealtimeChartSegmentComposite& composite,
                                                               double devicePixelRatio) {
  // Segments whose frame is not a ChartStripFrame, or is disposed, give no geometry and are
  // skipped by both callers.
  const auto* frame = dynamic_cast<const ChartStripFrame*>(segment.frame.get());
  if (!frame || frame->disposed()) return std::nullopt;
  const double pps = composite.pixelsPerSecond();
  // Subtracting the origin makes every position relative to where the composite starts.
  const double shift = -composite.originT() * pps;
  const double height = frame->logicalSize().height;
  const auto span = [&](double a, double b) {
    const QRectF r = chartRetainedStripDestinationRect(devicePixelRatio, b, pps, a);
    return r.isEmpty() ? QRectF() : QRectF(QPointF(r.left() + shift, 0), QPointF(r.right() + shift, height));
  };
  const QRectF destination = span(frame->startT(), frame->endT());
  // Written with ! so a NaN edge or height also fails.
  if (!(destination.left() < destination.right()) || !(height > 0)) return std::nullopt;
  const QSizeF crop = chartRetainedStripPhysicalCropSize(
      destination, frame->image().height(), frame->image().width(), frame->devicePixelRatio(), height,
      frame->logicalSize().width, frame->pixelsPerSecond(), devicePixelRatio, pps);
  if (!(crop.width() > 0 && crop.height() > 0)) return std::nullopt;
  // A segment may own only part of its frame, so the clip keeps the segment's time range inside
  // the frame's destination.
  const QRectF clip = span(segment.startT, segment.endT).intersected(destination);
  if (clip.isEmpty()) return std::nullopt;
  return RetainedSegmentGeometry{destination, QRectF(QPointF(0, 0), crop), clip};
}

double retainedStripLayerOffset(double translation, double devicePixelRatio) {
  // As nearest-neighbour sampling would place the images anyway: they then land 1:1 on device pixels and
  // take the plain blit.
  return snapChartOffsetToDevicePixels(translation, devicePixelRatio);
}

std::vector<QRectF> retainedStripClips(const RealtimeChartSegmentComposite& composite, double translation,
                                       double devicePixelRatio) {
  // Uses the same snapped offset as paintRetainedStrips, so the clips land where the images are
  // drawn.
  const double offset = retainedStripLayerOffset(translation, devicePixelRatio);
  std::vector<QRectF> out;
  for (const auto& segment : composite.segments()) {
    if (const auto g = retainedSegmentGeometry(segment, composite, devicePixelRatio)) {
      out.push_back(g->clip.translated(offset, 0));
    }
  }
  return out;
}

void paintRetainedStrips(ChartCanvas& canvas, QSizeF size, const RealtimeChartSegmentComposite& composite,
                         double translation, double devicePixelRatio) {
  if (!(size.width() > 0 && size.height() > 0)) return;
  CanvasSaveGuard guard(canvas);
  canvas.translate(retainedStripLayerOffset(translation, devicePixelRatio), 0);
  for (const auto& segment : composite.segments()) {
    const auto g = retainedSegmentGeometry(segment, composite, devicePixelRatio);
    if (!g) continue;
    // The cast holds because a geometry exists only for a ChartStripFrame.
    const auto& frame = static_cast<const ChartStripFrame&>(*segment.frame);
    CanvasSaveGuard segmentGuard(canvas);
    canvas.clipRect(g->clip);
    // A picture-first strip draws its picture under the image, otherwise over it; the image is
    // skipped when a position strip holds no series.
    const bool pictureFirst = frame.position() && frame.position()->pictureFirst;
    if (pictureFirst) drawPicture(canvas, frame, composite);
    if (frame.drawsImage()) canvas.drawImage(g->destination, frame.image(), g->source, frame.occupied());
    if (frame.position() && !pictureFirst) drawPicture(canvas, frame, composite);
  }
}

}  // namespace corvantis::chart::paint
