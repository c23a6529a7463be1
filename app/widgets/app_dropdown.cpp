/*
 * Implements a select box and its popup list. AppDropdown paints the closed box with the selected
 * option's label, cut to fit. On a tap it opens a DropdownPanel in the window's PopupLayer and
 * remembers both the panel and the layer; the layer's close callback clears the panel and fades
 * the open look. The panel builds one DropdownMenuItem per option, and tapping a row reports its
 * value through chooseRow, which calls onChanged and closes the list. While open, the panel
 * follows the box through event filters and grows and fades in over 200 ms.
 */
#include "app/widgets/app_dropdown.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/theme/app_style.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/popup_layer.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

namespace {

constexpr int kBoxHeight = 34;
constexpr double kTextPx = 13;
constexpr int kGap = 6;
// Caps the panel height; longer lists scroll.
constexpr int kMaxPanel = 220;
constexpr double kRadius = 6;
constexpr double kInset = 12;
// Every row reserves this room on the right for the check mark, even rows without one, so the
// labels line up.
constexpr double kCheckRoom = 14 + 8;  // the check mark and its gap

// Selected rows use weight 500; widths are measured with it so the widest label fits at either
// weight.
QFont rowFont(bool selected) { return theme::textFont(kTextPx, selected ? 500 : 400); }

// What an option's label shows when cut to `room`.
QString fittedLabel(const DropdownOption& option, bool selected, const AppDropdownProps& props, double room) {
  const QFontMetricsF metrics(rowFont(selected));
  // props.fit, when set, replaces the default right elision.
  return props.fit ? props.fit(option, metrics, room) : metrics.elidedText(option.label, Qt::ElideRight, room);
}
// The tooltip where `shown` stands for the option: the option's own, else the whole label when it was cut.
QString toolTipFor(const DropdownOption& option, const QString& shown) {
  if (!option.toolTip.isEmpty()) return option.toolTip;
  // An empty result means no tooltip.
  return shown == option.label ? QString() : option.label;
}

// Replaces the alpha outright instead of scaling it.
QColor withAlpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

// Blends each channel linearly, alpha included: t = 0 gives a, t = 1 gives b and 0.5 gives the
// midpoint.
QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// One option row: selected, hover and disabled looks; a tap on an enabled row chooses it.
class DropdownMenuItem final : public TapArea {
 public:
  DropdownMenuItem(AppDropdown& owner, DropdownOption option, bool selected, bool first, bool last, QWidget* parent)
      : TapArea(parent), _owner(owner), _option(std::move(option)), _selected(selected), _first(first), _last(last),
        _hover(0, 180, easeOutCurve(), [this] { update(); }) {
    setObjectName("dropdown-item");
    setAccessibleName(_option.label);
    setIgnoresPointer(_option.disabled);
    // Row height is the font height plus the 8 px top and bottom insets that _textRect uses.
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(theme::textFont(kTextPx)).height() + 16)));
    setCursor(_option.disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  }
  const DropdownOption& option() const { return _option; }
  bool selected() const { return _selected; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Elision depends on width, so the tooltip is refreshed whenever the row is resized.
    const QString tip = toolTipFor(_option, fittedLabel(_option, _selected, _owner.props(), _textRect().width()));
    if (tip != toolTip()) setToolTip(tip);
  }
  void tapped() override { _owner.chooseRow(_option.value); }
  // The selected row never takes the hover look.
  void pointerStateChanged() override { _hover.setTarget(hovered() && !_selected ? 1 : 0); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath shape;
    // Only the first row rounds its top corners and only the last row its bottom ones, so the
    // stacked rows fit inside the panel's rounded frame. A zero radius gives square corners.
    const double tl = _first ? kRadius : 0, bl = _last ? kRadius : 0;
    shape.moveTo(r.left(), r.top() + tl);
    shape.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    shape.lineTo(r.right() - tl, r.top());
    shape.arcTo(QRectF(r.right() - 2 * tl, r.top(), 2 * tl, 2 * tl), 90, -90);
    shape.lineTo(r.right(), r.bottom() - bl);
    shape.arcTo(QRectF(r.right() - 2 * bl, r.bottom() - 2 * bl, 2 * bl, 2 * bl), 0, -90);
    shape.lineTo(r.left() + bl, r.bottom());
    shape.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    shape.closeSubpath();
    const double h = _hover.value();
    if (_selected) {
      p.fillPath(shape, theme::kAccent);
    } else if (h > 0) {
      QLinearGradient g(r.topLeft(), r.topRight());
      // Hover adds a faint white gradient whose alpha rises from 0x10 to 0x18 out of 255 at full
      // hover.
      g.setColorAt(0, withAlpha(Qt::white, 0x10 / 255.0 * h));
      g.setColorAt(1, withAlpha(Qt::white, 0x18 / 255.0 * h));
      p.fillPath(shape, g);
    }
    const QFont font = rowFont(_selected);
    const QColor colour = _option.disabled ? theme::white(0.5) : _selected ? QColor(Qt::white) : QColor(0xE5, 0xE5, 0xE5);
    const QRectF text = _textRect();
    p.save();
    const double s = 1 + 0.1 * h;  // about the label's left centre
    // The label grows to 110 % at full hover, spreading right and outward from its vertical
    // centre.
    p.translate(text.left(), text.center().y());
    p.scale(s, s);
    p.translate(-text.left(), -text.center().y());
    p.setFont(font);
    p.setPen(colour);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fittedLabel(_option, _selected, _owner.props(), text.width()));
    p.restore();
    if (_selected) {
      p.setFont(theme::iconFont(0xF00C, 14));
      p.setPen(Qt::white);
      // The check mark sits 12 px from the right edge, inside the room kCheckRoom reserved.
      p.drawText(QRectF(r.right() - 12 - 14, r.top(), 14, r.height()), Qt::AlignCenter, theme::iconText(0xF00C));
    }
  }

 private:
  // Insets 8 px top and bottom; the right end leaves kInset plus the check mark's room.
  QRectF _textRect() const { return QRectF(rect()).adjusted(kInset, 8, -kInset - kCheckRoom, -8); }

  AppDropdown& _owner;
  DropdownOption _option;
  bool _selected, _first, _last;
  AnimatedValue _hover;
};

}  // namespace

AppDropdown::AppDropdown(AppDropdownProps props, QWidget* parent)
    : TapArea(parent),
      _openLook(0, 180, easeOutCurve(), [this] { ChildShadows::updateAround(this, 16); update(); }),
      _hoverLook(0, 180, easeOutCurve(), [this] { ChildShadows::updateAround(this, 16); update(); }),
      _scale(1, 90, easeOutCurve(), [this] { update(); }) {
  setCursor(Qt::PointingHandCursor);
  setProps(std::move(props));
  {
    ChildShadows::add({this,
                                   [this] {
                                     // The hover outline fades out as the open glow fades in; at o
                                     // = 1 the hover term is 0.
                                     const double o = _openLook.value(), h = _hoverLook.value() * (1 - o);
                                     return std::vector<Shadow>{{withAlpha(theme::kAccent, 0.18 * o), 5, {}, 0},
                                                                {theme::white(0.5 * h), 5, {}, -1}};
                                   },
                                   [] { return kRadius; }});
  }
}

AppDropdown::~AppDropdown() {
  // The window may be half torn down here: use the layer it opened in, not a search.
  if (_panel && _layer && _layer->panel() == _panel) _layer->close(false);
}

void AppDropdown::setProps(AppDropdownProps props) {
  // Both flags are computed before the move, against the old props.
  const bool widthChanged = props.width != _props.width;
  const bool rowsChanged = props.options != _props.options || props.value != _props.value;
  _props = std::move(props);
  // An open list is rebuilt so its rows and check mark follow the new options and value.
  if (_panel && rowsChanged) _panel->rebuildRows();
  if (_props.width) {
    // A negative width is clamped to 0.
    setFixedWidth(std::max(0, *_props.width));
  } else if (widthChanged) {
    // Clearing the width undoes the bounds that setFixedWidth had set.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
  setFixedHeight(kBoxHeight);
  // A dropdown without its own width stretches in its layout; sizeHint then offers 160.
  setSizePolicy(_props.width ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  _syncToolTip();
  update();
}

void AppDropdown::resizeEvent(QResizeEvent* event) {
  TapArea::resizeEvent(event);
  // The cut label, and with it the tooltip, depends on the width.
  _syncToolTip();
}

QRectF AppDropdown::_textRect() const {
  constexpr double chevron = 9;
  // The right end reserves the 9 px chevron plus an 8 px gap.
  return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5).adjusted(kInset, 0, -kInset - chevron - 8, 0);
}

void AppDropdown::_syncToolTip() {
  const QString tip = toolTipFor(_shownOption(), shownText());
  if (tip != toolTip()) setToolTip(tip);
}

DropdownOption AppDropdown::_shownOption() const {
  for (const auto& option : _props.options) {
    if (option.value == _props.value) return option;
  }
  // A value not found among the options is shown under unlistedLabel. When that label is empty or
  // equals the value, the value itself is shown.
  if (_props.unlistedLabel.isEmpty() || _props.unlistedLabel == _props.value) return {_props.value, _props.value};
  return {_props.unlistedLabel, _props.value, false, _props.value};
}

QString AppDropdown::shownLabel() const { return _shownOption().label; }

QString AppDropdown::shownText() const { return fittedLabel(_shownOption(), false, _props, _textRect().width()); }

QSize AppDropdown::sizeHint() const { return QSize(_props.width.value_or(160), kBoxHeight); }

void AppDropdown::tapped() { _toggle(); }

void AppDropdown::pointerStateChanged() {
  _hoverLook.setTarget(hovered() ? 1 : 0);
  _scale.setTarget(pressed() ? 0.98 : 1);
}

void AppDropdown::_toggle() {
  // A disabled dropdown neither opens nor closes its list.
  if (_props.disabled) return;
  if (_panel) {
    _close();
    return;
  }
  PopupLayer* layer = PopupLayer::of(this);
  // Nothing opens without a popup layer above the dropdown.
  if (!layer) return;
  auto* panel = new DropdownPanel(*this, _props.openUp);
  _panel = panel;
  _layer = layer;
  ChildShadows::add(
      {panel, [] { return std::vector<Shadow>{{QColor(0, 0, 0, 90), 16, {0, 6}, 0}}; }, [] { return kRadius; }});
  // Whenever the layer closes the panel, this callback forgets the panel and fades the open look,
  // returning the chevron and border to rest.
  layer->open(panel, [this] {
    _panel = nullptr;
    _openLook.setTarget(0);
    update();
  });
  _openLook.setTarget(1);
  update();
}

void AppDropdown::_close() {
  // Closes only while the layer still shows this dropdown's panel, never another popup that has
  // replaced it.
  if (_panel && _layer && _layer->panel() == _panel) _layer->close();
}

void AppDropdown::chooseRow(const QString& value) {
  // Read at the tap: a caller may have disabled the dropdown while its list was open.
  auto onChanged = _props.onChanged;
  if (onChanged) onChanged(value);
  _close();
}

void AppDropdown::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPointF c = box.center();
  p.translate(c);
  p.scale(_scale.value(), _scale.value());
  p.translate(-c);
  const double o = _openLook.value(), h = _hoverLook.value();
  const QColor restFill = theme::kSurface, restBorder = theme::white(0.12);
  const QColor hoverBorder = theme::white(0.2);
  // Opening tints the fill toward the accent at 5 % alpha and shifts the border toward the accent.
  // Hover only lightens the border, and the open look wins over it. At o = 0.5 the border lies
  // halfway between the hover mix and the accent.
  const QColor fill = mix(restFill, withAlpha(theme::kAccent, 0.05), o);
  const QColor border = mix(mix(restBorder, hoverBorder, h), withAlpha(theme::kAccent, 0.78), o);
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(box, kRadius, kRadius);

  const QFont font = rowFont(false);
  const double chevron = 9;
  const QRectF text = _textRect();
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
  // The chevron flips while the list is open.
  const char32_t glyph = _panel ? 0xF077 : 0xF078;
  p.setFont(theme::iconFont(glyph, chevron));
  p.setPen(theme::white(0.7));
  p.drawText(QRectF(box.right() - 12 - chevron, box.top(), chevron, box.height()), Qt::AlignCenter,
             theme::iconText(glyph));
}

DropdownPanel::DropdownPanel(AppDropdown& owner, bool openUp)
    : _owner(&owner), _openUp(openUp), _entry(0, 200, QEasingCurve::Linear, [this] { _place(); }) {
  setObjectName("dropdown-panel");
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("dropdown-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  theme::showScrollBarWhileScrolling(*scroll);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  _rows = new QWidget(scroll);
  auto* column = new QVBoxLayout(_rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll->setWidget(_rows);
  // The rows are transparent over the panel's fill; setWidget has just made them fill their background.
  _rows->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  // The 1 px margin keeps the rows inside the painted frame.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(scroll);
  rebuildRows();
  // The box moves when the window's size or layout changes: so does any widget it sits in.
  for (QWidget* w = &owner; w; w = w->isWindow() ? nullptr : w->parentWidget()) w->installEventFilter(this);
  auto* opacity = new QGraphicsOpacityEffect(this);
  opacity->setOpacity(0);
  setGraphicsEffect(opacity);
  // Placed once at entry 0, collapsed and invisible, before the animation starts.
  _place();
  _entry.setTarget(1);
}

void DropdownPanel::rebuildRows() {
  // Old rows go later: this may run inside a row's own tap.
  for (auto* old : _rows->findChildren<DropdownMenuItem*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Hidden and removed from the layout at once so the new rows take their place; the deletion
    // waits for the event loop.
    old->hide();
    _rows->layout()->removeWidget(old);
    old->deleteLater();
  }
  if (!_owner) return;
  const auto& options = _owner->props().options;
  int total = 0;
  double widest = 0;
  for (const auto& option : options) widest = std::max(widest, QFontMetricsF(rowFont(true)).horizontalAdvance(option.label));
  // The room of a row's label with the check mark beside it, and the panel's 1 px frame.
  _entriesWidth = static_cast<int>(std::ceil(widest + 2 * kInset + kCheckRoom)) + 2;
  for (std::size_t i = 0; i < options.size(); ++i) {
    auto* row = new DropdownMenuItem(*_owner, options[i], options[i].value == _owner->props().value, i == 0,
                                     i + 1 == options.size(), _rows);
    _rows->layout()->addWidget(row);
    total += row->height();
  }
  // Ten 32 px rows would need 322 px; the cap keeps the panel at 220 and the list scrolls.
  _fullHeight = std::min(kMaxPanel, total + 2);
  _place();
}

bool DropdownPanel::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) _place();
  // Returning false lets every watched event still reach its widget.
  return false;
}

void DropdownPanel::_place() {
  if (!_owner) return;
  const double t = _entry.value();
  // Example: at t = 0.5 OutCubic gives 0.875, so a 200 px panel is 175 px tall and slid 1 px away
  // from the box.
  const double grow = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  const double fade = easeOutCurve().valueForProgress(t);
  const int h = static_cast<int>(std::lround(_fullHeight * grow));
  // Slides in from 4 % of its height away from the box.
  const int slide = static_cast<int>(std::lround(0.04 * _fullHeight * (1 - grow)));
  // The box's rectangle in window coordinates, the space the panel is placed in.
  const QRect box(_owner->mapTo(_owner->window(), QPoint(0, 0)), _owner->size());
  // Wider than the box only as far as the window goes: from the box's left edge, else moved left.
  const int room = _owner->window()->width();
  const int w = std::max(box.width(), std::min(_entriesWidth, room));
  // Example: a box at x 300 in a 400 px window with a 160 px panel gives left = min(300, 240) =
  // 240, and the result is never below 0.
  const int left = std::max(0, std::min(box.left(), room - w));
  if (_openUp) {
    const int bottom = box.top() - kGap - slide;
    setGeometry(left, bottom - h, w, h);
  } else {
    // QRect::bottom is the last pixel row, so adding 1 starts just under the box.
    setGeometry(left, box.bottom() + 1 + kGap + slide, w, h);
  }
  if (auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(graphicsEffect())) effect->setOpacity(fade);
}

void DropdownPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme::white(0.12), 1));
  p.setBrush(theme::argb(0xE01E232C));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace corvantis::widgets
