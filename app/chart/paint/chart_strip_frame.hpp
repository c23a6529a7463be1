#pragma once
// A rendered retained strip: the raster image of its series and, when "position" is shown, that series'
// part of the draw order as a vector picture that is drawn (never rasterised) under or over the image.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"
#include "app/chart/realtime_chart_segment_store.hpp"

namespace corvantis::chart::paint {

// Polylines with their paints, in the order drawn; logical pixels.
class ChartStripPicture {
 public:
  struct Stroke {
    std::vector<QPointF> points;
    ChartStrokePaint paint;
  };
  void add(std::vector<QPointF> points, const ChartStrokePaint& paint);
  void draw(ChartCanvas& canvas) const;
  bool empty() const { return _strokes.empty(); }
  std::size_t pointCount() const { return _points; }
  // 16 bytes a point and the strokes' book-keeping.
  std::int64_t byteSize() const;
  void clear();
  const std::vector<Stroke>& strokes() const { return _strokes; }

 private:
  std::vector<Stroke> _strokes;
  std::size_t _points = 0;
};

class ChartStripFrame final : public RealtimeChartStripFrame {
 public:
  struct PositionPart {
    ChartStripPicture picture;
    bool pictureFirst = false;  // the picture lies under the image
    bool hasImage = false;      // the image holds series
  };

  // `occupied`: the rectangles of the image that hold pixels; the whole image when not given.
  ChartStripFrame(QImage image, double startT, double endT, RealtimeChartLogicalSize logicalSize,
                  double pixelsPerSecond, double devicePixelRatio, std::optional<PositionPart> position = std::nullopt,
                  std::optional<std::vector<QRect>> occupied = std::nullopt);

  const QImage& image() const { return _image; }
  const std::vector<QRect>& occupied() const { return _occupied; }
  // Set for a strip whose series include "position".
  const std::optional<PositionPart>& position() const { return _position; }
  // Whether the image is drawn: always for a plain strip, for a position strip when it holds series.
  bool drawsImage() const { return !_position || _position->hasImage; }

  std::int64_t byteSize() const override { return _bytes; }

 protected:
  void releaseResources() override;

 private:
  QImage _image;
  std::vector<QRect> _occupied;
  std::optional<PositionPart> _position;
  std::int64_t _bytes;
};

}  // namespace corvantis::chart::paint
