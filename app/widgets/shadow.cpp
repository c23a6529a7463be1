/*
 * Renders soft shadows by blurring an alpha mask of a rounded rectangle, caching recent masks, and
 * tinting one per paint. ChildShadows keeps a registry of widgets whose shadows spill outside
 * them. It paints those shadows through a transparent layer widget placed at the bottom of each
 * host. Event filters on sources and hosts keep the layer sized to its host, and they request
 * repaints of the areas a shadow left and entered when a source shows, hides, moves or resizes.
 */
#include "app/widgets/shadow.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <algorithm>
#include <QImage>
#include <QPainterPath>
#include <cmath>
#include <list>
#include <tuple>

namespace corvantis::widgets {

namespace {

// Three box blurs approximate a Gaussian; sigma from the blur radius as the toolkit's shadows use it.
void boxBlurAlpha(QImage& image, int r) {
  if (r <= 0) return;
  const int w = image.width(), h = image.height();
  // One buffer serves a whole line, so each pass reads the line's original pixels while its
  // results collect.
  std::vector<int> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto px = [&](int i) -> uchar& {
        return horizontal ? image.scanLine(l)[i] : image.scanLine(i)[l];
      };
      int sum = 0;
      // Keeps a running sum over the 2r+1 window, counting pixels beyond the edges as zero; each
      // step drops the pixel leaving on the left and adds the one entering on the right.
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? px(i) : 0;
      for (int i = 0; i < n; ++i) {
        line[i] = sum / (2 * r + 1);
        const int out = i - r, in = i + r + 1;
        if (out >= 0) sum -= px(out);
        if (in < n) sum += px(in);
      }
      for (int i = 0; i < n; ++i) px(i) = static_cast<uchar>(line[i]);
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

struct MaskKey {
  int w, h, radius, blur;
  bool operator==(const MaskKey&) const = default;
};

// Most recently used first; a handful of control sizes and states.
const QImage& blurredMask(MaskKey key, int margin) {
  static std::list<std::pair<MaskKey, QImage>> cache;
  // A hit is spliced to the front without copying the image; list nodes do not move, so the
  // returned reference stays valid until a later miss evicts that entry.
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == key) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  }
  QImage mask(key.w + 2 * margin, key.h + 2 * margin, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(margin, margin, key.w, key.h), key.radius, key.radius);
  }
  // Example: blur 10 gives sigma 6.27 and a box radius of lround(5.83) = 6.
  const double sigma = 0.57735 * key.blur + 0.5;
  boxBlurAlpha(mask, static_cast<int>(std::lround(sigma * 0.93)));
  cache.emplace_front(key, std::move(mask));
  // At most 48 masks are kept; the least recently used is dropped.
  if (cache.size() > 48) cache.pop_back();
  return cache.front().second;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& box, double radius, const Shadow& shadow, double opacity) {
  if (shadow.color.alpha() == 0 || opacity <= 0) return;
  const QRectF grown = box.adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread)
                           .translated(shadow.offset);
  if (grown.width() <= 0 || grown.height() <= 0) return;
  // The margin leaves room inside the mask image for the blur to spread past the box.
  const int margin = static_cast<int>(std::ceil(shadow.blur * 2)) + 2;
  const MaskKey key{static_cast<int>(std::lround(grown.width())), static_cast<int>(std::lround(grown.height())),
                    static_cast<int>(std::lround(radius + shadow.spread)), static_cast<int>(std::lround(shadow.blur))};
  const QImage& mask = blurredMask(key, margin);
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter p(&tinted);
    p.drawImage(0, 0, mask);
    // SourceIn keeps the mask's coverage as alpha and replaces its colour with the shadow's.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), shadow.color);
  }
  painter.save();
  // Multiplies with the painter's existing opacity rather than replacing it.
  painter.setOpacity(painter.opacity() * opacity);
  painter.drawImage(QPointF(grown.x() - margin, grown.y() - margin), tinted);
  painter.restore();
}

namespace {

constexpr const char* kHostProperty = "corvantisShadowHost";

// A transparent, pointer-blind widget at the bottom of its host that paints the host's shadows.
class ShadowLayer final : public QWidget {
 public:
  explicit ShadowLayer(QWidget* host) : QWidget(host) {
    setObjectName("shadow-layer");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(host->rect());
    // Sits lowest in the host's stacking order, so it paints before and under every sibling.
    lower();
    show();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    ChildShadows::paintSources(*parentWidget(), painter, event->rect());
  }
};

// No Q_OBJECT here, so findChild<ShadowLayer*> would match any widget: look by name and type.
ShadowLayer* layerOf(const QWidget* host) {
  for (QObject* child : host->children()) {
    // ensureLayer creates at most one layer per host, so the first match is the layer.
    if (auto* layer = dynamic_cast<ShadowLayer*>(child)) return layer;
  }
  return nullptr;
}

// Where `shadow` of a box at `box` (host coordinates) may paint.
QRectF shadowArea(const Shadow& shadow, const QRectF& box) {
  const QRectF caster = shadow.caster ? shadow.caster->translated(box.topLeft()) : box;
  // The reach covers the mask margin paintShadow uses plus the spread; for example, blur 5 and
  // spread 2 give 16 px on each side.
  const double reach = 2 * shadow.blur + std::abs(shadow.spread) + 4;
  return caster.translated(shadow.offset).adjusted(-reach, -reach, reach, reach);
}

bool isHost(const QWidget* w) {
  if (w->isWindow() || w->autoFillBackground() || w->property(kHostProperty).toBool()) return true;
  const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
  return area && area->viewport() == w;
}

}  // namespace

ChildShadows& ChildShadows::registry() {
  static auto* instance = new ChildShadows;  // lives as long as the application's widgets
  return *instance;
}

void ChildShadows::add(Source source) {
  QWidget* child = source.child;
  auto& r = registry();
  r._sources.push_back(std::move(source));
  // The filter hears the child's Show, Hide, Move, Resize and ParentChange, and a hidden child
  // gets its layer on its next Show. Adding the same child twice makes two sources, and remove
  // erases every one of them.
  child->installEventFilter(&r);
  connect(child, &QObject::destroyed, &r, [child] { remove(child); });
  if (child->isVisible()) ensureLayer(child);
}

void ChildShadows::remove(QWidget* child) {
  std::erase_if(registry()._sources, [child](const Source& s) { return s.child == child; });
}

void ChildShadows::markHost(QWidget* widget) { widget->setProperty(kHostProperty, true); }

QWidget* ChildShadows::hostOf(const QWidget* child) {
  QWidget* w = child->parentWidget();
  while (w && !isHost(w)) w = w->parentWidget();
  return w;
}

void ChildShadows::ensureLayer(QWidget* child) {
  QWidget* host = hostOf(child);
  if (!host || layerOf(host)) return;
  new ShadowLayer(host);
  // The host is filtered too, so its Resize keeps the layer covering it.
  host->installEventFilter(&registry());
}

void ChildShadows::updateAround(QWidget* child, double margin) {
  QWidget* host = hostOf(child);
  if (!host) return;
  ensureLayer(child);
  const int m = static_cast<int>(std::ceil(margin));
  // Example: a 200 × 18 child at (10, 50) with margin 32 repaints the rect at (−22, 18) sized 264
  // × 82 in the host.
  host->update(QRect(child->mapTo(host, QPoint(0, 0)), child->size()).adjusted(-m, -m, m, m));
}

void ChildShadows::paintSources(QWidget& host, QPainter& painter, const QRect& area) {
  for (const auto& source : registry()._sources) {
    QWidget* child = source.child;
    // Hosts are found again at every paint, so a source reparented since it was added paints only
    // in its current host.
    if (!child->isVisible() || hostOf(child) != &host) continue;
    const QRectF box(child->mapTo(&host, QPoint(0, 0)), child->size());
    for (const auto& shadow : source.shadows()) {
      if (!shadowArea(shadow, box).intersects(area)) continue;
      const QRectF caster = shadow.caster ? shadow.caster->translated(box.topLeft()) : box;
      // The source's radius is used only when a shadow gives no casterRadius.
      paintShadow(painter, caster, shadow.casterRadius.value_or(source.radius()), shadow);
    }
  }
}

void ChildShadows::repaintShadowArea(const Source& source, QEvent* event) {
  QWidget* child = source.child;
  QWidget* host = hostOf(child);
  if (!host) return;
  // The toolkit repaints a child's box where it was and where it is; its shadows reach further.
  const QRectF box(child->mapTo(host, QPoint(0, 0)), child->size());
  QRectF covered = box;
  for (const auto& shadow : source.shadows()) covered |= shadowArea(shadow, box);
  // Show and Hide stop after this update, since the child's box has not moved.
  host->update(covered.toAlignedRect());
  QRectF before = box;
  if (event->type() == QEvent::Move) {
    const auto* move = static_cast<QMoveEvent*>(event);
    // The old box is the new one shifted back by the move.
    before.translate(move->oldPos() - move->pos());
  } else if (event->type() == QEvent::Resize) {
    // A resize keeps the top-left corner, so only the size goes back.
    before.setSize(static_cast<QResizeEvent*>(event)->oldSize());
  } else {
    return;
  }
  // As far beyond its old box as they reach beyond the new one.
  const QMarginsF reach(box.left() - covered.left(), box.top() - covered.top(), covered.right() - box.right(),
                        covered.bottom() - box.bottom());
  host->update(before.marginsAdded(reach).toAlignedRect());
}

bool ChildShadows::eventFilter(QObject* watched, QEvent* event) {
  // The filter is installed only on sources and hosts, and both are widgets.
  auto* widget = static_cast<QWidget*>(watched);
  const auto source = std::find_if(_sources.begin(), _sources.end(), [widget](const Source& s) { return s.child == widget; });
  const bool isSource = source != _sources.end();
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
      // A source: its host may be new.
      if (isSource) {
        ensureLayer(widget);
        if (event->type() == QEvent::Show) repaintShadowArea(*source, event);
      }
      break;
    case QEvent::Hide:
    case QEvent::Move:
      if (isSource) repaintShadowArea(*source, event);
      break;
    case QEvent::Resize:
      // A host: its layer covers it.
      if (auto* layer = layerOf(widget)) layer->setGeometry(widget->rect());
      if (isSource) repaintShadowArea(*source, event);
      break;
    default:
      break;
  }
  // Never consumes an event, so the widgets still handle every one.
  return false;
}

}  // namespace corvantis::widgets
