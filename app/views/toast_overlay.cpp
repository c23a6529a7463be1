/*
 * Shows the store's toasts as a column of cards centred at the top of the window. ToastOverlay
 * listens to the store's toast notifier. On each change it matches the new snapshot against its
 * cards by toast pointer, keeps the cards it already has, creates animated cards for new toasts,
 * deletes the rest and stacks them in snapshot order. Each ToastCard sizes itself from its wrapped
 * message. It paints itself scaled and faded by an entry value that runs from 0.85 to 1, and its
 * registered shadows fade with it.
 */
#include "app/views/toast_overlay.hpp"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::views {

namespace {
constexpr double kTextPx = 14;
// Each wrapped line gets a 22.4 px slot, and forEachLine centres the line's own height inside that
// slot.
constexpr double kLineHeight = 1.6 * kTextPx;
constexpr double kIconPx = 20;
constexpr double kIconGap = 10;
constexpr double kPadX = 20;
constexpr double kPadY = 10;
constexpr int kTop = 12;
constexpr int kSpacing = 8;
// Upper bound on a card's width; sizeFor also keeps 16 px free on each side of the window.
constexpr int kMaxWidth = 720;

struct LevelLook {
  char32_t icon;
  QColor colour;
};

// Gives the icon code point and colour for each level; info and any value not listed share the
// last look.
LevelLook lookOf(state::ToastLevel level) {
  switch (level) {
    case state::ToastLevel::success:
      return {0xF058, QColor(0x63, 0xE2, 0xB7)};
    case state::ToastLevel::warning:
      return {0xF071, QColor(0xF0, 0x8A, 0x00)};
    case state::ToastLevel::error:
      return {0xF057, QColor(0xD0, 0x3A, 0x52)};
    case state::ToastLevel::info:
      break;
  }
  return {0xF05A, QColor(0x70, 0xC0, 0xE8)};
}

QString messageOf(const state::Toast& toast) { return QString::fromStdString(toast.message); }

// Lines of `text` wrapped at `width`, each as its laid-out line.
template <class Fn>
void forEachLine(const QString& text, double width, Fn&& fn) {
  // Measuring and painting use the same font and wrap mode, so sizeFor and paintEvent break lines
  // at the same points. Lines are stacked by index, not by their own height: a 17 px line sits
  // (22.4 - 17) / 2 = 2.7 px into its slot. The callback receives the finished layout and the line
  // count.
  QTextLayout layout(text, theme::textFont(kTextPx));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int index = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, index * kLineHeight + (kLineHeight - line.height()) / 2));
    ++index;
  }
  layout.endLayout();
  fn(layout, index);
}

}  // namespace

// With animate set, the card starts at 0.85 and eases to 1 over 180 ms; otherwise it starts at
// rest. Each step refreshes the shadows around the card with a 40 px margin and then repaints the
// card.
ToastCard::ToastCard(std::shared_ptr<const state::Toast> toast, bool animate, QWidget* parent)
    : QWidget(parent), _toast(std::move(toast)), _entry(animate ? 0.85 : 1, 180, widgets::easeOutCubicCurve(), [this] {
        widgets::ChildShadows::updateAround(this, 40);
        update();
      }) {
  setObjectName("toast-card");
  // Lets clicks pass through to the widgets beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (animate) _entry.setTarget(1);
}

double ToastCard::_textHeight(double textWidth) const {
  int lines = 0;
  forEachLine(messageOf(*_toast), textWidth, [&](QTextLayout&, int n) { lines = n; });
  // An empty message still reserves one line, so the height never drops below 22.4 px.
  return std::max(1, lines) * kLineHeight;
}

QSize ToastCard::sizeFor(int windowWidth) const {
  // The card is as wide as the unwrapped message plus padding and icon, capped. Example: a 500 px
  // window and a 300 px message give max 468, chrome 70 and width ceil(371) = 371. The text wraps
  // at 301 px into one line, so the height is ceil(max(22.4, 20) + 20) = 43.
  const double maxWidth = std::max(0, std::min(windowWidth - 32, kMaxWidth));
  const double chrome = 2 * kPadX + kIconPx + kIconGap;
  const double natural = QFontMetricsF(theme::textFont(kTextPx)).horizontalAdvance(messageOf(*_toast));
  const double width = std::min(maxWidth, std::ceil(chrome + natural + 1));
  const double textHeight = _textHeight(std::max(1.0, width - chrome));
  return QSize(static_cast<int>(width), static_cast<int>(std::ceil(std::max(textHeight, kIconPx) + 2 * kPadY)));
}

void ToastCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = _entry.value();
  // Opacity rises with the scale: s = 0.85 gives 0, s = 0.925 gives 0.5 and s = 1 gives 1.
  p.setOpacity(std::clamp((s - 0.85) / 0.15, 0.0, 1.0));
  // Scaled about the top centre.
  p.translate(width() / 2.0, 0);
  p.scale(s, s);
  p.translate(-width() / 2.0, 0);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), 8, 8);

  const LevelLook look = lookOf(_toast->level);
  p.setPen(look.colour);
  p.setFont(theme::iconFont(look.icon, kIconPx));
  // The icon is centred on the first text line, with its top at 10 + (22.4 - 20) / 2 = 11.2.
  p.drawText(QRectF(kPadX, kPadY + (kLineHeight - kIconPx) / 2, kIconPx, kIconPx), Qt::AlignCenter,
             theme::iconText(look.icon));
  p.setPen(QColor(0x33, 0x33, 0x33));
  const double textX = kPadX + kIconPx + kIconGap;
  // This wrap width, the card width minus 70, is the same one sizeFor measured with.
  forEachLine(messageOf(*_toast), std::max(1.0, width() - textX - kPadX),
              [&](QTextLayout& layout, int) { layout.draw(&p, QPointF(textX, kPadY)); });
}

ToastOverlay::ToastOverlay(state::AppStore& store, QWidget* parent) : QWidget(parent) {
  setObjectName("toast-overlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  widgets::ChildShadows::markHost(this);
  // Every change to the store's toast list rebuilds the cards; the direct call below builds cards
  // for the toasts already present.
  _subscription = store.toastsNotifier.addListener([this, &store] { _rebuild(store.toastsNotifier.value()); });
  _rebuild(store.toastsNotifier.value());
}

void ToastOverlay::_rebuild(const state::ToastSnapshot& toasts) {
  std::vector<ToastCard*> next;
  for (const auto& toast : *toasts) {
    // Cards are matched by shared pointer identity. A matched card is taken out of _cards, so
    // whatever remains there afterwards belongs to no current toast.
    auto found = std::find_if(_cards.begin(), _cards.end(), [&](ToastCard* c) { return c->toast() == toast; });
    if (found != _cards.end()) {
      next.push_back(*found);
      _cards.erase(found);
      continue;
    }
    // A new card animates in. Its shadows take their alpha from the card's entry value so they
    // fade in with it, and they use radius 8 like the card's corners.
    auto* card = new ToastCard(toast, true, this);
    widgets::ChildShadows::add({card,
                  [card] {
                    const double o = std::clamp((card->entry() - 0.85) / 0.15, 0.0, 1.0);
                    auto tint = [o](int alpha) { return QColor(0, 0, 0, static_cast<int>(std::lround(alpha * o))); };
                    return std::vector<widgets::Shadow>{
                        {tint(20), 16, {0, 6}, 0}, {tint(14), 28, {0, 9}, 0}, {tint(10), 10, {0, 3}, -2}};
                  },
                  [] { return 8.0; }});
    card->show();
    next.push_back(card);
  }
  // Removed at once, no exit animation.
  for (ToastCard* gone : _cards) delete gone;
  _cards = std::move(next);
  relayout();
}

void ToastOverlay::relayout() {
  // Cards stack from 12 px down with 8 px between them, each centred horizontally in the overlay.
  int y = kTop;
  for (ToastCard* card : _cards) {
    const QSize size = card->sizeFor(width());
    card->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
    y += size.height() + kSpacing;
  }
  update();
}

void ToastOverlay::resizeEvent(QResizeEvent*) { relayout(); }

}  // namespace corvantis::views
