#pragma once
// The title row of the servo pages: a one-line bold title at the left, the page's controls at the right.

#include <QWidget>
#include <cmath>

#include "app/theme/theme.hpp"

class QHBoxLayout;

namespace corvantis::widgets {

// The elided one-line title.
class PageTitle final : public QWidget {
 public:
  explicit PageTitle(QWidget* parent);
  void setText(QString text);
  QString text() const { return _text; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString _shown() const;
  void _syncToolTip();

  QString _text;
};

class ServoPageHeader final : public QWidget {
 public:
  // Takes ownership of `trailing` (may be null). With `expandTrailing` the controls take an equal share
  // of the width beside the title, else only the width they need.
  ServoPageHeader(QString title, QWidget* trailing, bool expandTrailing, QWidget* parent = nullptr);
  void setTitle(QString title);
  PageTitle* title() const { return _title; }
  QWidget* trailing() const { return _trailing; }
  // 44 at the normal text size, growing with the user's text scale.
  static int rowHeight() { return static_cast<int>(std::lround(44 * theme::textScale())); }

 private:
  PageTitle* _title;
  QWidget* _trailing;
};

}  // namespace corvantis::widgets
