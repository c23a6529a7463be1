/*
 * A hoverable card laid out as a column. It holds a heading row of title and icon, then an
 * optional child, then a stretch that keeps the content at the top. Hovering drives a 200 ms
 * animation. That animation brightens the outline painted in paintEvent and deepens and lights the
 * shadows registered with ChildShadows.
 */
#include "app/widgets/app_card.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/theme/theme.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

namespace {
constexpr double kRadius = 12;

// Multiplies the colour's own alpha by level, so level 0 is fully transparent.
QColor scaled(unsigned argb, double level) {
  QColor c = theme::argb(argb);
  c.setAlphaF(c.alphaF() * static_cast<float>(level));
  return c;
}
}  // namespace

AppCard::AppCard(QString title, char32_t icon, QWidget* child, QWidget* parent)
    : TapArea(parent), _child(child), _hover(0, 200, easeCurve(), [this] {
        ChildShadows::updateAround(this, 72);
        update();
      }) {
  setObjectName("app-card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  _heading = new QWidget(this);
  _heading->setObjectName("app-card-heading");
  auto* row = new QHBoxLayout(_heading);
  // The heading's 20 px bottom margin provides the gap between heading and content.
  row->setContentsMargins(0, 0, 0, 20);
  row->setSpacing(0);
  _title = new QLabel(_heading);
  _title->setObjectName("app-card-title");
  _title->setFont(theme::textFont(17, 700));
  _title->setStyleSheet("color: white; background: transparent;");
  _icon = new QLabel(_heading);
  _icon->setObjectName("app-card-icon");
  _icon->setStyleSheet("color: white; background: transparent;");
  row->addWidget(_title, 1);
  row->addWidget(_icon, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addWidget(_heading);
  if (_child) {
    // Reparented so the card owns the child and deletes it with itself.
    _child->setParent(this);
    column->addWidget(_child);
  }
  column->addStretch(1);
  setTitle(std::move(title), icon);
  ChildShadows::markHost(this);
  {
    ChildShadows::add({this,
                                   [this] {
                                     const double h = _hover.value();
                                     // The first shadow is constant. The second, of the same
                                     // shape, adds darkness and the white third adds a glow, and
                                     // both scale with hover.
                                     return std::vector<Shadow>{{theme::argb(0x59000000), 32, {0, 8}, 0},
                                                                {scaled(0x59000000, h), 32, {0, 8}, 0},
                                                                {scaled(0xCCFFFFFF, h), 6, {}, 0}};
                                   },
                                   [] { return kRadius; }});
  }
}

void AppCard::setTitle(QString title, char32_t icon) {
  _title->setText(title);
  _icon->setFont(theme::iconFont(icon, 18));
  // An icon of 0 shows no glyph.
  _icon->setText(icon ? theme::iconText(icon) : QString());
  // No heading row and no gap without a title.
  _heading->setVisible(!title.isEmpty());
}

// Only hover drives the look; presses change nothing.
void AppCard::pointerStateChanged() { _hover.setTarget(hovered() ? 1 : 0); }

void AppCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(theme::white(0.12), 1));
  p.setBrush(theme::kSurface);
  p.drawRoundedRect(box, kRadius, kRadius);
  if (_hover.value() > 0) {
    p.setPen(QPen(theme::white(0.8 * _hover.value()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, kRadius, kRadius);
  }
}

}  // namespace corvantis::widgets
