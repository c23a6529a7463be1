/*
 * Stores a retained strip's data: a picture of polylines replayed in insertion order, and a frame
 * holding the raster image, its occupied rectangles and an optional position picture. The frame's
 * byte size is computed once at construction, and releaseResources empties image, rectangles and
 * picture without recomputing that count.
 */
#include "app/chart/paint/chart_strip_frame.hpp"

namespace corvantis::chart::paint {

void ChartStripPicture::add(std::vector<QPointF> points, const ChartStrokePaint& paint) {
  // Polylines of fewer than two points are dropped.
  if (points.size() < 2) return;
  _points += points.size();
  _strokes.push_back({std::move(points), paint});
}

void ChartStripPicture::draw(ChartCanvas& canvas) const {
  for (const auto& s : _strokes) canvas.strokePolyline(s.points, s.paint);
}

std::int64_t ChartStripPicture::byteSize() const {
  // Counts points at sizeof(QPointF) plus each Stroke's own size.
  return static_cast<std::int64_t>(_points * sizeof(QPointF) + _strokes.size() * sizeof(Stroke));
}

void ChartStripPicture::clear() {
  _strokes.clear();
  // shrink_to_fit gives the vector's capacity back too.
  _strokes.shrink_to_fit();
  _points = 0;
}

ChartStripFrame::ChartStripFrame(QImage image, double startT, double endT, RealtimeChartLogicalSize logicalSize,
                                 double pixelsPerSecond, double devicePixelRatio, std::optional<PositionPart> position,
                                 std::optional<std::vector<QRect>> occupied)
    : RealtimeChartStripFrame(startT, endT, logicalSize, pixelsPerSecond, devicePixelRatio),
      _image(std::move(image)),
      _occupied(occupied ? std::move(*occupied) : std::vector<QRect>{_image.rect()}),
      _position(std::move(position)) {
  // Counts 4 bytes a pixel whatever the image format. Example: 200 × 100 gives 80 000 bytes plus
  // the picture.
  _bytes = static_cast<std::int64_t>(_image.width()) * _image.height() * 4 +
           (_position ? _position->picture.byteSize() : 0);
}

void ChartStripFrame::releaseResources() {
  _image = QImage();
  _occupied.clear();
  if (_position) _position->picture.clear();
}

}  // namespace corvantis::chart::paint
