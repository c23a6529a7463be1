/*
 * Draws two right-aligned rows, each made of a label head, a number and an optional tail. `rows()`
 * builds both afresh from the props for measuring, painting and `text()`. Each number gets the
 * width of the widest three-digit run in its row's font, so the rows keep their place as digits
 * change. `setProps` updates only on a real change.
 */
#include "app/widgets/scan_progress.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {

namespace {

// Pixel size of the second row's font; the first row's comes from `fontSize`.
constexpr double kFoundPx = 12;

struct Row {
  QString head, number, tail;
  QFont font;
  QColor colour;
  double width() const {
    const QFontMetricsF fm(font);
    // Uses the fixed number width, not the digits shown, so the width stays put as the count
    // changes.
    return fm.horizontalAdvance(head) + ScanProgress::numberWidth(font) + fm.horizontalAdvance(tail);
  }
  double height() const { return QFontMetricsF(font).height(); }
};

std::pair<Row, Row> rows(const ScanProgressProps& p) {
  return {Row{p.scanningLabel + ": ", QString::number(p.currentId), {}, theme::textFont(p.fontSize), theme::kMutedLabel},
          Row{p.foundLabel + ": ", QString::number(p.foundCount), " " + p.countSuffix, theme::textFont(kFoundPx),
              theme::kAccent}};
}

}  // namespace

ScanProgress::ScanProgress(ScanProgressProps props, QWidget* parent) : QWidget(parent), _props(std::move(props)) {
  setObjectName("scan-progress");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ScanProgress::setProps(ScanProgressProps props) {
  if (props == _props) return;
  _props = std::move(props);
  updateGeometry();
  update();
}

double ScanProgress::numberWidth(const QFont& font) {
  const QFontMetricsF fm(font);
  double widest = 0;
  // Measures "000" through "999", each one digit repeated, and rounds the widest up.
  for (char d = '0'; d <= '9'; ++d) widest = std::max(widest, fm.horizontalAdvance(QString(3, QChar(d))));
  return std::ceil(widest);
}

QString ScanProgress::text() const {
  const auto [first, second] = rows(_props);
  // Unlike painting, this uses the actual digits.
  return first.head + first.number + "\n" + second.head + second.number + second.tail;
}

QSize ScanProgress::sizeHint() const {
  const auto [first, second] = rows(_props);
  // The width of the wider row, by the height of both rows stacked.
  return QSize(static_cast<int>(std::ceil(std::max(first.width(), second.width()))),
               static_cast<int>(std::ceil(first.height() + second.height())));
}

void ScanProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const auto [first, second] = rows(_props);
  double y = 0;
  for (const Row* row : {&first, &second}) {
    const QFontMetricsF fm(row->font);
    const double numberW = numberWidth(row->font);
    // Starting at the widget's width minus the row's width puts the row's right end at the right
    // edge.
    double x = width() - row->width();
    p.setFont(row->font);
    p.setPen(row->colour);
    const double h = row->height();
    p.drawText(QRectF(x, y, fm.horizontalAdvance(row->head), h), Qt::AlignLeft | Qt::AlignVCenter, row->head);
    x += fm.horizontalAdvance(row->head);
    // Right-aligned within its slot: with a 24 px slot and an 8 px "7", the digit starts 16 px in.
    p.drawText(QRectF(x, y, numberW, h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row->number);
    x += numberW;
    if (!row->tail.isEmpty())
      p.drawText(QRectF(x, y, fm.horizontalAdvance(row->tail), h), Qt::AlignLeft | Qt::AlignVCenter, row->tail);
    y += h;
  }
}

}  // namespace corvantis::widgets
