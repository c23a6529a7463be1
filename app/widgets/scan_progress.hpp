#pragma once
// The two-line counter of a running bus scan, right-aligned: the id being probed and the servos found.
// The numbers sit in a fixed width so that the rows do not shift as digits change.

#include <QWidget>

namespace corvantis::widgets {

struct ScanProgressProps {
  std::int64_t currentId = 0;
  std::int64_t foundCount = 0;
  QString scanningLabel;
  QString foundLabel;
  QString countSuffix;
  double fontSize = 13;  // of the first row
  bool operator==(const ScanProgressProps&) const = default;
};

class ScanProgress final : public QWidget {
 public:
  explicit ScanProgress(ScanProgressProps props, QWidget* parent = nullptr);
  void setProps(ScanProgressProps props);
  const ScanProgressProps& props() const { return _props; }
  // The fixed width of a number in `font`: the widest of "000" ... "999".
  static double numberWidth(const QFont& font);
  // What the rows read, one line each.
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ScanProgressProps _props;
};

}  // namespace corvantis::widgets
