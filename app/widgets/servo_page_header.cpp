/*
 * Lays out a servo page's title row. The title widget draws one bold line, elided at the right to
 * its current width, and shows the full text as a tooltip only while the text is cut. The header
 * places the title beside an optional box of trailing controls, and expandTrailing decides how the
 * width is shared.
 */
#include "app/widgets/servo_page_header.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {

namespace {
QFont titleFont() { return theme::textFont(26, 700); }
}  // namespace

PageTitle::PageTitle(QWidget* parent) : QWidget(parent) {
  setObjectName("servo-page-title-text");
  setFixedHeight(ServoPageHeader::rowHeight());
  // An Ignored width lets the layout shrink the title below its text width, and elision then
  // shortens what is drawn.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PageTitle::setText(QString text) {
  if (text == _text) return;
  _text = std::move(text);
  _syncToolTip();
  updateGeometry();
  update();
}

QString PageTitle::_shown() const { return QFontMetricsF(titleFont()).elidedText(_text, Qt::ElideRight, width()); }

// Elision depends on the width, so a resize can start or end the cut that decides the tooltip.
void PageTitle::resizeEvent(QResizeEvent*) { _syncToolTip(); }

// A cut title is its own tooltip.
void PageTitle::_syncToolTip() {
  const QString tip = _shown() == _text ? QString() : _text;
  if (tip != toolTip()) setToolTip(tip);
}

QSize PageTitle::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(QFontMetricsF(titleFont()).horizontalAdvance(_text))), height());
}
// A zero minimum width makes the title give way first when the row is narrow.
QSize PageTitle::minimumSizeHint() const { return QSize(0, height()); }

void PageTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(titleFont());
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, _shown());
}

ServoPageHeader::ServoPageHeader(QString title, QWidget* trailing, bool expandTrailing, QWidget* parent)
    : QWidget(parent), _trailing(trailing) {
  setObjectName("servo-page-header");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _title = new PageTitle(this);
  _title->setText(std::move(title));
  row->addWidget(_title, 1, Qt::AlignTop);
  row->addSpacing(16);
  auto* box = new QWidget(this);
  box->setObjectName("servo-page-trailing");
  box->setMinimumHeight(rowHeight());
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(0, 0, 0, 0);
  if (_trailing) {
    _trailing->setParent(box);
    boxRow->addWidget(_trailing, expandTrailing ? 1 : 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  // With expandTrailing, the title and this box both get stretch 1 and split the width left after
  // the 16 px gap evenly; otherwise the box keeps its own size and the title takes the rest.
  box->setSizePolicy(expandTrailing ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(box, expandTrailing ? 1 : 0, Qt::AlignTop);
}

void ServoPageHeader::setTitle(QString title) { _title->setText(std::move(title)); }

}  // namespace corvantis::widgets
