#pragma once
// One line of text that, when it does not fit, scrolls itself in a seamless loop after an idle delay:
// a second copy follows 32 px behind, so an offset of one cycle looks like the start. Hover stops it,
// a drag moves it by hand. Its timers run on our event loop; a generation counter makes stale ones
// harmless.

#include <QWidget>
#include <chrono>

#include "platform/async/event_loop.hpp"

namespace corvantis::widgets {

class ScrollingText final : public QWidget {
 public:
  ScrollingText(async::EventLoop& loop, QString text, QWidget* parent = nullptr);
  ~ScrollingText() override;

  void setText(QString text);
  QString text() const { return _text; }
  double offset() const { return _offset; }
  // Text width + 32 when the text overflows, else 0.
  double cycleLength() const { return _cycle; }
  bool overflows() const { return _cycle > 0; }
  bool scrolling() const { return _frameTimer.isActive(); }
  bool waiting() const { return _idleTimer.isActive(); }

  static constexpr std::chrono::milliseconds kIdleDelay{2000};
  static constexpr double kSpeed = 40;  // px per second
  static constexpr double kGap = 32;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double _textWidth() const;
  void _syncLayout(bool force);
  void _scheduleScroll();
  bool _canAutoScroll(std::uint64_t generation) const;
  void _scrollCycle(std::uint64_t generation);
  void _startCycle();
  void _cancelAutoScroll(bool stopAnimation);
  void _setOffset(double offset);

  async::EventLoop& _loop;
  QString _text;
  double _offset = 0;
  double _cycle = 0;
  std::uint64_t _generation = 0;
  bool _hovered = false;
  bool _dragging = false;
  double _dragFrom = 0;
  double _dragOffset = 0;
  std::optional<double> _lastExtent, _lastViewport;
  double _animFrom = 0;
  async::Duration _animStart{0};
  std::chrono::milliseconds _animDuration{0};
  async::Timer _idleTimer;
  async::Timer _frameTimer;
};

}  // namespace corvantis::widgets
