#include "app/widgets/shadow.hpp"

#include <QEvent>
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
  std::vector<int> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto px = [&](int i) -> uchar& {
        return horizontal ? image.scanLine(l)[i] : image.scanLine(i)[l];
      };
      int sum = 0;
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
  const double sigma = 0.57735 * key.blur + 0.5;
  boxBlurAlpha(mask, static_cast<int>(std::lround(sigma * 0.93)));
  cache.emplace_front(key, std::move(mask));
  if (cache.size() > 48) cache.pop_back();
  return cache.front().second;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& box, double radius, const Shadow& shadow, double opacity) {
  if (shadow.color.alpha() == 0 || opacity <= 0) return;
  const QRectF grown = box.adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread)
                           .translated(shadow.offset);
  if (grown.width() <= 0 || grown.height() <= 0) return;
  const int margin = static_cast<int>(std::ceil(shadow.blur * 2)) + 2;
  const MaskKey key{static_cast<int>(std::lround(grown.width())), static_cast<int>(std::lround(grown.height())),
                    static_cast<int>(std::lround(radius + shadow.spread)), static_cast<int>(std::lround(shadow.blur))};
  const QImage& mask = blurredMask(key, margin);
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter p(&tinted);
    p.drawImage(0, 0, mask);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), shadow.color);
  }
  painter.save();
  painter.setOpacity(painter.opacity() * opacity);
  painter.drawImage(QPointF(grown.x() - margin, grown.y() - margin), tinted);
  painter.restore();
}

ChildShadows::ChildShadows(QWidget* parent) : QObject(parent), _parent(parent) { parent->installEventFilter(this); }

ChildShadows* ChildShadows::of(QWidget* parent) {
  // No Q_OBJECT here, so qobject_cast (and findChild) cannot tell this class from any other.
  for (QObject* child : parent->children()) {
    if (auto* existing = dynamic_cast<ChildShadows*>(child)) return existing;
  }
  return new ChildShadows(parent);
}

void ChildShadows::add(Source source) {
  QWidget* child = source.child;
  _sources.push_back(std::move(source));
  connect(child, &QObject::destroyed, this, [this, child] { remove(child); });
}

void ChildShadows::remove(QWidget* child) {
  std::erase_if(_sources, [child](const Source& s) { return s.child == child; });
}

void ChildShadows::updateAround(QWidget* child, double margin) {
  if (auto* parent = child->parentWidget()) {
    const int m = static_cast<int>(std::ceil(margin));
    parent->update(child->geometry().adjusted(-m, -m, m, m));
  }
}

bool ChildShadows::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _parent || event->type() != QEvent::Paint) return false;
  QPainter painter(_parent);
  for (const auto& source : _sources) {
    if (!source.child->isVisible()) continue;
    const QRectF box = source.child->geometry();
    for (const auto& shadow : source.shadows()) {
      const QRectF caster = shadow.caster ? shadow.caster->translated(box.topLeft()) : box;
      paintShadow(painter, caster, shadow.casterRadius.value_or(source.radius()), shadow);
    }
  }
  return false;
}

}  // namespace corvantis::widgets
