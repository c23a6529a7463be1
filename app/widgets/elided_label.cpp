/*
 * Keeps one line of text in a fixed font and colour and draws it cut at its right end to the
 * current width. The whole text becomes the tooltip only while the drawn text differs from it, and
 * both text changes and resizes recheck that.
 */
#include "app/widgets/elided_label.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace corvantis::widgets {

ElidedLabel::ElidedLabel(QFont font, QColor colour, QWidget* parent, Qt::Alignment alignment)
    : QWidget(parent), _font(std::move(font)), _colour(colour), _alignment(alignment) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(QString text) {
  if (text == _text) return;
  _text = std::move(text);
  _syncToolTip();
  updateGeometry();
  update();
}

void ElidedLabel::resizeEvent(QResizeEvent*) { _syncToolTip(); }

void ElidedLabel::_syncToolTip() {
  // Empty tooltip while the whole text fits.
  const QString tip = shownText() == _text ? QString() : _text;
  if (tip != toolTip()) setToolTip(tip);
}

QString ElidedLabel::shownText() const {
  return QFontMetricsF(_font).elidedText(_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF fm(_font);
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(_text))), static_cast<int>(std::ceil(fm.height()))};
}

// A zero minimum width lets a layout shrink the label, which then cuts its text.
QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(_font);
  p.setPen(_colour);
  p.drawText(rect(), static_cast<int>(_alignment | Qt::AlignVCenter), shownText());
}

}  // namespace corvantis::widgets
