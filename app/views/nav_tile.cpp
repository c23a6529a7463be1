/*
 * Paints and sizes one sidebar navigation tile. NavTileGeometry::forListWidth derives a shared
 * content width from the measured text "Dashboard", and each tile uses it for its size hint, label
 * eliding and tooltip. Setters return early when nothing changes; setLabel and setGeometryRule
 * also resync the tooltip, since both change how much of the label fits. Pointer state drives an
 * animated scale that paintEvent applies around the tile centre, and contentFit shrinks the icon
 * and label row when the tile is narrower than its content.
 */
#include "app/views/nav_tile.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/theme/theme.hpp"

namespace corvantis::views {

namespace {
constexpr double kLabelPx = 14;
constexpr double kIconPx = 15;
constexpr double kIconBox = 20;
constexpr double kGap = 8;
constexpr double kBar = 4;
constexpr double kVertical = 12;
}  // namespace

// The inset centres the content row in the list but is never below 12; e.g. a 72 px measurement
// gives C = 100, so a 240 wide list gets inset 70, and a 110 wide list gets (110 - 100) / 2 = 5,
// raised to 12.
NavTileGeometry NavTileGeometry::forListWidth(double listWidth) {
  const double measured = QFontMetricsF(theme::textFont(kLabelPx)).horizontalAdvance(QStringLiteral("Dashboard"));
  const double c = measured + 28;
  return {c, std::max(12.0, (listWidth - c) / 2)};
}

NavTile::NavTile(char32_t icon, std::function<void()> onTap, QWidget* parent)
    : TapArea(parent), _icon(icon), _onTap(std::move(onTap)),
      _scale(1, 100, widgets::easeInOutCurve(), [this] { update(); }) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavTile::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  _syncToolTip();
  update();
}

void NavTile::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  update();
}

void NavTile::setDisabled(bool disabled) {
  if (disabled == _disabled) return;
  _disabled = disabled;
  setIgnoresPointer(disabled);
  setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  // Resetting the target stops a tile disabled mid-press from staying at the pressed scale,
  // because pointerStateChanged keeps a disabled tile at 1 only on a later pointer change.
  _scale.setTarget(1);
  update();
}

void NavTile::setGeometryRule(NavTileGeometry geometry) {
  _geometry = geometry;
  _syncToolTip();
  updateGeometry();
  update();
}

QString NavTile::_shownLabel() const {
  // The label gets the content width minus the icon box and gap; e.g. C = 100 leaves 72 px before
  // the text is cut with an ellipsis.
  return QFontMetricsF(theme::textFont(kLabelPx)).elidedText(_label, Qt::ElideRight, _geometry.contentWidth - kIconBox - kGap);
}

// A cut label is its own tooltip.
void NavTile::_syncToolTip() {
  const QString tip = _shownLabel() == _label ? QString() : _label;
  if (tip != toolTip()) setToolTip(tip);
}

double NavTile::_contentHeight() const {
  return std::max(QFontMetricsF(theme::textFont(kLabelPx)).height(), kIconBox);
}

QSize NavTile::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(_geometry.contentWidth + 2 * _geometry.sideInset)),
               static_cast<int>(std::ceil(_contentHeight() + 2 * kVertical)));
}

double NavTile::contentFit() const {
  const double room = width() - 2 * _geometry.sideInset;
  // Example: tile width 200 and inset 70 leave room 60, so with C = 100 the row draws at 0.6;
  // negative room gives 0, and a zero content width returns 1 rather than dividing.
  if (_geometry.contentWidth <= 0 || room >= _geometry.contentWidth) return 1;
  return std::max(0.0, room) / _geometry.contentWidth;
}

void NavTile::tapped() {
  if (!_disabled && _onTap) _onTap();
}

void NavTile::pointerStateChanged() {
  _scale.setTarget(pressed() && !_disabled ? 0.98 : 1);
  update();
}

void NavTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const QPointF centre = box.center();
  p.translate(centre);
  p.scale(_scale.value(), _scale.value());
  p.translate(-centre);
  if (_selected) p.fillRect(box, theme::kNavSelected);
  if (_selected || (hovered() && !_disabled)) p.fillRect(QRectF(0, 0, kBar, box.height()), theme::kAccent);

  p.save();
  p.setOpacity(_disabled ? 0.5 : 1);
  const double fit = contentFit();
  const double h = _contentHeight();
  // The origin moves to the left inset at mid-height, so scaling by fit keeps the row left-aligned
  // at the inset and vertically centred.
  p.translate(_geometry.sideInset, box.height() / 2);
  p.scale(fit, fit);
  p.setPen(Qt::white);
  p.setFont(theme::iconFont(_icon, kIconPx));
  p.drawText(QRectF(0, -h / 2, kIconBox, h), Qt::AlignVCenter | Qt::AlignLeft, theme::iconText(_icon));
  p.setFont(theme::textFont(kLabelPx));
  const double labelRoom = _geometry.contentWidth - kIconBox - kGap;
  p.drawText(QRectF(kIconBox + kGap, -h / 2, labelRoom, h), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             _shownLabel());
  p.restore();

  // The outline is drawn after restore, so it ignores the disabled opacity and content fit but
  // still follows the press scale.
  if (!_disabled && (pressed() || hovered())) {
    p.setPen(QPen(pressed() ? theme::white(0.6) : theme::argb(0xCCFFFFFF), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace corvantis::views
