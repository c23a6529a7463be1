#pragma once
// One line of text that is cut with an ellipsis when it does not fit its width; a cut text is its
// tooltip, whole.

#include <QColor>
#include <QFont>
#include <QWidget>

namespace corvantis::widgets {

class ElidedLabel final : public QWidget {
 public:
  ElidedLabel(QFont font, QColor colour, QWidget* parent = nullptr, Qt::Alignment alignment = Qt::AlignLeft);
  void setText(QString text);
  QString text() const { return _text; }
  // What is drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _syncToolTip();

  QString _text;
  QFont _font;
  QColor _colour;
  Qt::Alignment _alignment;
};

}  // namespace corvantis::widgets
