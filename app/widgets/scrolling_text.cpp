/*
 * Shows one line of text that, when wider than the widget, scrolls left by itself after an idle
 * pause. A second copy is drawn `kGap` behind the first, so the loop closes without a jump.
 * `_syncLayout` works out the loop length and restarts; `_scheduleScroll` waits `kIdleDelay`, then
 * `_scrollCycle` steps the offset every frame. Every cancel bumps a generation counter, which
 * stops earlier timers at their next check; hovering pauses the scroll, and a left-button drag
 * moves the text by hand.
 */
#include "app/widgets/scrolling_text.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "app/theme/theme.hpp"

namespace corvantis::widgets {

namespace {
// Measuring and painting share this font, so the widths match what is drawn.
QFont textFont() { return theme::textFont(13); }
constexpr std::chrono::milliseconds kFrame{16};
}  // namespace

ScrollingText::ScrollingText(async::EventLoop& loop, QString text, QWidget* parent)
    : QWidget(parent), _loop(loop), _text(std::move(text)) {
  setObjectName("scrolling-text-viewport");
  setToolTip(_text);
  // The text never claims width: it takes whatever width the layout gives, and any overflow
  // scrolls.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(textFont()).height())));
}

ScrollingText::~ScrollingText() { _cancelAutoScroll(false); }

double ScrollingText::_textWidth() const { return QFontMetricsF(textFont()).horizontalAdvance(_text); }

QSize ScrollingText::sizeHint() const { return QSize(static_cast<int>(std::ceil(_textWidth())), height()); }
QSize ScrollingText::minimumSizeHint() const { return QSize(0, height()); }

void ScrollingText::setText(QString text) {
  if (text == _text) return;
  _text = std::move(text);
  setToolTip(_text);
  // The forced layout that follows sets the offset back to 0.
  _cancelAutoScroll(false);
  updateGeometry();
  _syncLayout(true);
}

void ScrollingText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _syncLayout(false);
}

// Acts only when the scroll range or the visible width moved by more than 0.5, or when forced.
void ScrollingText::_syncLayout(bool force) {
  const double textW = _textWidth();
  // Loop length is the distance between the starts of the two copies, or 0 when the text fits
  // within half a pixel. E.g. text 300 wide in a widget 200 wide gives 300 + kGap.
  _cycle = textW - width() > 0.5 ? textW + kGap : 0;
  const double viewport = width();
  // Furthest drag offset, where the second copy's end meets the right edge: kGap + 400 for the
  // example above.
  const double extent = _cycle > 0 ? std::max(0.0, _cycle + textW - viewport) : 0;
  if (!force && _lastExtent && std::abs(*_lastExtent - extent) <= 0.5 && std::abs(*_lastViewport - viewport) <= 0.5) {
    update();
    return;
  }
  _lastExtent = extent;
  _lastViewport = viewport;
  // Restart from the beginning: drop any cycle, show the text at offset 0, then wait again.
  _cancelAutoScroll(true);
  _setOffset(0);
  _scheduleScroll();
}

bool ScrollingText::_canAutoScroll(std::uint64_t generation) const {
  return generation == _generation && !_hovered && !_dragging && _cycle > 0.5;
}

void ScrollingText::_scheduleScroll() {
  const std::uint64_t g = _generation;
  if (!_canAutoScroll(g)) return;
  // The timer carries the generation it was scheduled under; a cancel before it fires makes it do
  // nothing.
  _idleTimer = _loop.setTimeout(kIdleDelay, [this, g] { _scrollCycle(g); });
}

void ScrollingText::_scrollCycle(std::uint64_t g) {
  if (!_canAutoScroll(g)) return;
  _startCycle();
  _frameTimer = _loop.setInterval(kFrame, [this, g] {
    const double total = std::chrono::duration<double>(_animDuration).count();
    // A zero duration finishes at once.
    const double t = total > 0 ? std::min(1.0, std::chrono::duration<double>(_loop.now() - _animStart).count() / total) : 1.0;
    _setOffset(_animFrom + (_cycle - _animFrom) * t);
    if (t < 1) return;
    // The next cycle follows at once: the idle delay applies only after a pause.
    if (!_canAutoScroll(g)) {
      _frameTimer.cancel();
      return;
    }
    // At offset `_cycle` the second copy stands where the first began, so jumping back to 0 shows
    // the same picture.
    _setOffset(0);
    _startCycle();
  });
}

void ScrollingText::_startCycle() {
  // Folds an offset left behind by a drag into the range from 0 up to the loop length: with a loop
  // of 350, 400 becomes 50 and -50 becomes 300.
  if (_offset >= _cycle || _offset < 0) _setOffset(std::fmod(std::fmod(_offset, _cycle) + _cycle, _cycle));
  _animFrom = _offset;
  // Time for the remaining pixels at `kSpeed` pixels per second, so the speed stays the same when
  // a cycle starts part way along.
  _animDuration = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil((_cycle - _animFrom) / kSpeed * 1000)));
  _animStart = _loop.now();
}

void ScrollingText::_cancelAutoScroll(bool stopAnimation) {
  ++_generation;
  _idleTimer.cancel();
  // Without halting, a running cycle still ends at its next check through the generation.
  if (stopAnimation) _frameTimer.cancel();
}

void ScrollingText::_setOffset(double offset) {
  if (offset == _offset) return;
  _offset = offset;
  update();
}

void ScrollingText::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  _hovered = true;
  // Hover freezes the text where it stands.
  _cancelAutoScroll(true);
}

void ScrollingText::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  _hovered = false;
  // Scrolling resumes after the idle delay, from the current offset.
  _scheduleScroll();
}

void ScrollingText::mousePressEvent(QMouseEvent* event) {
  // A text that fits, or any other button, gets the default handling.
  if (_cycle <= 0 || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _dragging = true;
  _dragFrom = event->position().x();
  _dragOffset = _offset;
  _cancelAutoScroll(false);
}

void ScrollingText::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return QWidget::mouseMoveEvent(event);
  // Moving the pointer left scrolls forward: a drag started at x 100 with offset 20 gives 50 with
  // the pointer at 70, kept between 0 and the extent.
  _setOffset(std::clamp(_dragOffset + _dragFrom - event->position().x(), 0.0, _lastExtent.value_or(0)));
}

void ScrollingText::mouseReleaseEvent(QMouseEvent* event) {
  if (!_dragging) return QWidget::mouseReleaseEvent(event);
  _dragging = false;
  _scheduleScroll();
}

void ScrollingText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(textFont());
  p.setPen(theme::kSecondaryText);
  // One pixel of slack over the measured width, so the drawing rect is never narrower than the
  // text.
  const double w = _textWidth() + 1;
  p.drawText(QRectF(-_offset, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text);
  // The second copy follows one loop length behind the first.
  if (_cycle > 0)
    p.drawText(QRectF(_cycle - _offset, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text);
}

}  // namespace corvantis::widgets
