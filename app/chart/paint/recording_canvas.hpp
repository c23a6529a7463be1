/*
 * Records each ChartCanvas call, except measureText, as one value in a variant list that a test
 * can inspect after painting. Each op struct has defaulted equality, so a whole list, or a subset
 * picked out with all<T>(), compares directly against the ops a test expects. save and restore
 * also move a depth counter, so a test can check that painting left every save balanced.
 * measureText returns a real measurement and records nothing.
 */
#pragma once
// A ChartCanvas that lists the calls made on it, for tests. Text is measured as QPainter would.

#include <string>
#include <variant>
#include <vector>

#include "app/chart/paint/chart_canvas.hpp"

namespace corvantis::chart::paint {

namespace op {
struct Save {
  bool operator==(const Save&) const = default;
};
struct Restore {
  bool operator==(const Restore&) const = default;
};
struct Translate {
  double dx, dy;
  bool operator==(const Translate&) const = default;
};
struct Scale {
  double sx, sy;
  bool operator==(const Scale&) const = default;
};
struct ClipRect {
  QRectF rect;
  bool operator==(const ClipRect&) const = default;
};
struct ClipOutRect {
  QRectF rect;
  bool operator==(const ClipOutRect&) const = default;
};
struct FillRect {
  QRectF rect;
  QColor color;
  bool operator==(const FillRect&) const = default;
};
struct Stroke {
  std::vector<QPointF> points;
  ChartStrokePaint paint;
  bool operator==(const Stroke&) const = default;
};
// Keeps only the image's size, not its pixels, so two draws of different images of one size at the
// same rectangles compare equal.
struct Image {
  QRectF destination;
  QSize imageSize;
  QRectF source;
  bool operator==(const Image&) const = default;
};
struct Text {
  QPointF topLeft;
  QString text;
  ChartTextStyle style;
  double maxWidth;
  bool operator==(const Text&) const = default;
};
}  // namespace op

using CanvasOp = std::variant<op::Save, op::Restore, op::Translate, op::Scale, op::ClipRect, op::ClipOutRect,
                              op::FillRect, op::Stroke, op::Image, op::Text>;

class RecordingCanvas final : public ChartCanvas {
 public:
  // The comma operator runs both steps in one expression: the op is appended first, then the depth
  // goes up.
  void save() override { _ops.push_back(op::Save{}), ++_depth; }
  // A restore without a matching save drives the depth below zero, and a test can see that.
  void restore() override { _ops.push_back(op::Restore{}), --_depth; }
  void translate(double dx, double dy) override { _ops.push_back(op::Translate{dx, dy}); }
  void scale(double sx, double sy) override { _ops.push_back(op::Scale{sx, sy}); }
  void clipRect(const QRectF& rect) override { _ops.push_back(op::ClipRect{rect}); }
  void clipOutRect(const QRectF& rect) override { _ops.push_back(op::ClipOutRect{rect}); }
  void fillRect(const QRectF& rect, const QColor& color) override { _ops.push_back(op::FillRect{rect, color}); }
  // The points are copied into a vector that the op owns, so the recorded op does not depend on
  // the caller's buffer.
  void strokePolyline(std::span<const QPointF> points, const ChartStrokePaint& paint) override {
    _ops.push_back(op::Stroke{{points.begin(), points.end()}, paint});
  }
  // The trailing span of rects is not recorded, so two draws that differ only in it compare equal.
  void drawImage(const QRectF& destination, const QImage& image, const QRectF& source,
                 std::span<const QRect>) override {
    _ops.push_back(op::Image{destination, image.size(), source});
  }
  // Measuring leaves the op list unchanged, however often layout code measures.
  QSizeF measureText(const QString& text, const ChartTextStyle& style, double maxWidth) override {
    return measureChartText(text, style, maxWidth);
  }
  void drawText(const QPointF& topLeft, const QString& text, const ChartTextStyle& style, double maxWidth) override {
    _ops.push_back(op::Text{topLeft, text, style, maxWidth});
  }

  const std::vector<CanvasOp>& ops() const { return _ops; }
  // Open saves: 0 when every save was restored.
  int depth() const { return _depth; }
  // Returns copies of the ops of type T in recorded order, for example all<op::FillRect>() for the
  // fills alone. T must be exactly one of the CanvasOp alternatives, or get_if does not compile.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& o : _ops) {
      if (const T* t = std::get_if<T>(&o)) out.push_back(*t);
    }
    return out;
  }

 private:
  std::vector<CanvasOp> _ops;
  int _depth = 0;
};

}  // namespace corvantis::chart::paint
