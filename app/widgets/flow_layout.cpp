/*
 * Lays its items out in rows. `_place` walks the non-empty items at their size hints, starts a new
 * row when the next item would pass the area's width, and places each finished row aligned left,
 * right or centred. `setGeometry` applies that walk; `heightForWidth` runs the same walk without
 * moving anything, to get the height a given width needs.
 */
#include "app/widgets/flow_layout.hpp"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace corvantis::widgets {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment rowAlignment)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing), _rowAlignment(rowAlignment) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= _items.size()) return nullptr;
  return _items.takeAt(index);
}

// The largest minimum of any single item, since each one may end up on a row of its own.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    // The preferred size puts everything on one row.
    width += item->sizeHint().width() + (shown++ ? _hSpacing : 0);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _place(rect, true);
}

int FlowLayout::_place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  std::vector<QLayoutItem*> row;
  int rowWidth = 0, rowHeight = 0, y = area.y();
  const auto flush = [&] {
    if (row.empty()) return;
    if (apply) {
      int x = area.x();
      // E.g. an area from x 0, 100 wide, and a row 60 wide: right alignment starts at 40, centring
      // at 20. A row wider than the area starts at its left edge, and if both flags are set,
      // centring wins.
      if (_rowAlignment & Qt::AlignRight) x = std::max(area.x(), area.right() + 1 - rowWidth);
      if (_rowAlignment & Qt::AlignHCenter) x = std::max(area.x(), area.x() + (area.width() - rowWidth) / 2);
      for (QLayoutItem* item : row) {
        const QSize s = item->sizeHint();
        // Each item is centred vertically in its row: an item 20 high in a row 30 high sits 5
        // lower.
        item->setGeometry(QRect(QPoint(x, y + (rowHeight - s.height()) / 2), s));
        x += s.width() + _hSpacing;
      }
    }
    y += rowHeight + _vSpacing;
    row.clear();
    rowWidth = rowHeight = 0;
  };
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    // An item wider than the area still gets a row to itself, rather than a break before it.
    if (!row.empty() && rowWidth + _hSpacing + s.width() > area.width()) flush();
    rowWidth += (row.empty() ? 0 : _hSpacing) + s.width();
    rowHeight = std::max(rowHeight, s.height());
    row.push_back(item);
  }
  flush();
  // Drops the spacing added after the last row: rows 20 and 30 high with spacing 5 use 55, and no
  // items use 0.
  const int used = y == area.y() ? 0 : y - _vSpacing - area.y();
  const QMargins m = contentsMargins();
  return used + m.top() + m.bottom();
}

}  // namespace corvantis::widgets
