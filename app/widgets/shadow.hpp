#pragma once
// Drop shadows and glows: a small cache of blurred rounded-rectangle masks, tinted when painted. They
// fall outside the control, so the control's parent paints them behind it (`ChildShadows`).

#include <QColor>
#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace corvantis::widgets {

struct Shadow {
  Shadow(QColor color, double blur, QPointF offset, double spread, std::optional<QRectF> caster = std::nullopt,
         std::optional<double> casterRadius = std::nullopt)
      : color(color), blur(blur), offset(offset), spread(spread), caster(caster), casterRadius(casterRadius) {}
  QColor color;
  double blur = 0;  // blur radius in logical px
  QPointF offset;
  double spread = 0;
  // The shape that casts it, in the child's coordinates, when it is not the child's whole box.
  std::optional<QRectF> caster;
  std::optional<double> casterRadius;
};

// Paints `shadow` of a rounded box; the colour's alpha scales by `opacity`.
void paintShadow(QPainter& painter, const QRectF& box, double radius, const Shadow& shadow, double opacity = 1);

// Paints, behind a parent's children, the shadows each registered child asks for at its geometry. The
// parent must not paint over its children's surroundings afterwards (it paints nothing, or paints
// first through `paintBehind`).
class ChildShadows final : public QObject {
 public:
  struct Source {
    QWidget* child;
    std::function<std::vector<Shadow>()> shadows;
    std::function<double()> radius;
  };
  explicit ChildShadows(QWidget* parent);
  // The parent's painter, made on first use.
  static ChildShadows* of(QWidget* parent);
  // Removed again when the child is destroyed.
  void add(Source source);
  void remove(QWidget* child);
  // Repaints the area a child's shadows may cover.
  static void updateAround(QWidget* child, double margin = 40);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _parent;
  std::vector<Source> _sources;
};

}  // namespace corvantis::widgets
