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

// The shadows and glows of registered controls. They are painted by a layer at the bottom of the
// control's shadow host: the nearest ancestor that paints a background of its own (a window, a scroll
// area's viewport, a widget that fills its background, or one marked with `markHost`). So a glow lies
// over the fill of a card it sits in, under every control, and is cut only at the host's edges, not at
// the edge of a transparent page or row in between. The host is found when the layer paints, so
// a control may be created before it has its final parent.
class ChildShadows final : public QObject {
 public:
  struct Source {
    QWidget* child;
    std::function<std::vector<Shadow>()> shadows;
    std::function<double()> radius;
  };
  // Removed again when the child is destroyed.
  static void add(Source source);
  static void remove(QWidget* child);
  // Marks a widget that paints its own background as a host of its descendants' shadows.
  static void markHost(QWidget* widget);
  // The host whose layer paints `child`'s shadows.
  static QWidget* hostOf(const QWidget* child);
  // Repaints the area a child's shadows may cover.
  static void updateAround(QWidget* child, double margin = 40);

  // The layer's painting of every source in `host`, clipped to `area` (host coordinates).
  static void paintSources(QWidget& host, QPainter& painter, const QRect& area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ChildShadows() = default;
  static ChildShadows& registry();
  static void ensureLayer(QWidget* child);
  // Repaints where a source's shadows lay before `event` (a show, hide, move or resize) and lie now.
  static void repaintShadowArea(const Source& source, QEvent* event);
  std::vector<Source> _sources;
};

}  // namespace corvantis::widgets
