#pragma once
// Places its items left to right at their preferred sizes and starts a new row when the next one does
// not fit; rows align to the start or the end. Height follows width, so the rows can grow downwards.

#include <QLayout>
#include <QList>

namespace corvantis::widgets {

class FlowLayout final : public QLayout {
 public:
  FlowLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment rowAlignment = Qt::AlignLeft);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return _place(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (only measures unless `apply`) and gives the height used.
  int _place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _hSpacing;
  int _vSpacing;
  Qt::Alignment _rowAlignment;
};

}  // namespace corvantis::widgets
