#pragma once
// The retained strip layer: places each owned segment of the published composite on device pixels and
// draws its image (copied pixel for pixel, smoothed only while stretched) and its vector picture in the
// draw order.

#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"
#include "app/chart/realtime_chart_segment_store.hpp"

namespace corvantis::chart::paint {

struct RetainedSegmentGeometry {
  QRectF destination;  // the whole strip, layer coordinates
  QRectF source;       // image pixels from the top-left corner
  QRectF clip;         // the owned part of the destination
};

// (left, 0)–(right, 1) with both ends snapped to device pixels; empty for unusable input.
QRectF chartRetainedStripDestinationRect(double devicePixelRatio, double endT, double pixelsPerSecond, double startT);
// The part of the image to take: the destination's device pixels while ratio and scale are those the
// strip was drawn with, else the whole drawn content (stretched); sides that are not usable become 0.
QSizeF chartRetainedStripPhysicalCropSize(const QRectF& destination, double imageHeight, double imageWidth,
                                          double frameRatio, double logicalHeight, double logicalWidth,
                                          double framePixelsPerSecond, double devicePixelRatio,
                                          double pixelsPerSecond);
std::optional<RetainedSegmentGeometry> retainedSegmentGeometry(const RealtimeChartOwnedSegment& segment,
                                                               const RealtimeChartSegmentComposite& composite,
                                                               double devicePixelRatio);
// The strip layer's horizontal offset as drawn: the translation on whole device pixels.
double retainedStripLayerOffset(double translation, double devicePixelRatio);
// Where the strip layer draws each drawable owned segment, plot coordinates (the layer moved by its offset
// included): what the live layer leaves out.
std::vector<QRectF> retainedStripClips(const RealtimeChartSegmentComposite& composite, double translation,
                                       double devicePixelRatio);

// Draws the composite in layer coordinates (the plot's top-left at 0, 0), moved by the translation.
void paintRetainedStrips(ChartCanvas& canvas, QSizeF size, const RealtimeChartSegmentComposite& composite,
                         double translation, double devicePixelRatio);

}  // namespace corvantis::chart::paint
