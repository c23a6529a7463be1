/*
 * Paints one servo as a selectable card with a header (id and model pill), six facts in two
 * columns, a divider and two child buttons, and reports taps and button presses to the store.
 * Tapping the card only selects the servo, while each button also activates it and switches the
 * current view. Two animated values, hover and selection look, drive the border, the white glow,
 * the shadows and a slight growth. Store selections re-translate the labels when the strings
 * change and retarget the selection look when the selected id changes. The tooltip lists each fact
 * whose value is cut at the current width.
 */
#include "app/views/servo_card.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::views {

namespace {

constexpr double kRadius = 12;
constexpr int kInset = 20;
constexpr int kGap = 10;

QFont titleFont() { return theme::textFont(18, 700); }
QFont pillFont() { return theme::textFont(12); }
QFont labelFont() { return theme::textFont(12); }
QFont valueFont() { return theme::textFont(14, 700); }

// The header is as tall as the taller of the title line and the pill, which is its text height
// plus 8.
double headerHeight() {
  return std::max(QFontMetricsF(titleFont()).height(), QFontMetricsF(pillFont()).height() + 8);
}
double cellHeight() { return QFontMetricsF(labelFont()).height() + 5 + QFontMetricsF(valueFont()).height(); }
// Three rows of label-plus-value cells with a gap between each pair of rows.
double factsHeight() { return 3 * cellHeight() + 2 * kGap; }

// Multiplies the colour's own alpha by level, so level 0 is fully transparent and level 1 keeps
// the colour unchanged.
QColor scaled(unsigned argb, double level) {
  QColor c = theme::argb(argb);
  c.setAlphaF(c.alphaF() * static_cast<float>(level));
  return c;
}

}  // namespace

// Matching ignores case and the first listed word found wins; "Unknown error" contains "error", so
// it shows the error text before "unknown" is ever tested. Text with no listed word is shown
// unchanged.
QString servoStatusText(const std::string& status, const i18n::detail::Lookup& strings) {
  const QString lower = QString::fromStdString(status).toLower();
  for (const auto& [word, key] : {std::pair{"timeout", "realtimePlot.statusTimeout"},
                                   std::pair{"error", "realtimePlot.statusError"},
                                   std::pair{"overload", "realtimePlot.statusOverload"},
                                   std::pair{"normal", "realtimePlot.statusNormal"},
                                   std::pair{"unknown", "realtimePlot.statusUnknownError"}}) {
    if (lower.contains(QLatin1String(word))) return QString::fromStdString(strings.tr(key, {}));
  }
  return QString::fromStdString(status);
}

QColor servoStatusColor(const std::string& status) {
  const QString lower = QString::fromStdString(status).toLower();
  // Normal is tested first, so a text containing both "normal" and "error" is coloured as success;
  // text with no listed word stays white.
  if (lower.contains(QLatin1String("normal")) || lower.contains(QString::fromUtf8("正常"))) return theme::kSuccess;
  for (const char* word : {"error", "fault", "timeout", "overcurrent", "overload", "unknown"})
    if (lower.contains(QLatin1String(word))) return theme::kError;
  return Qt::white;
}

ServoCard::ServoCard(state::AppStore& store, models::ServoListItem servo, QWidget* parent)
    : TapArea(parent),
      _store(store),
      _servo(std::move(servo)),
      _hover(0, 200, widgets::easeCurve(),
             [this] {
               widgets::ChildShadows::updateAround(this, 72);
               update();
             }),
      _selectedLook(0, 200, widgets::easeCurve(), [this] {
        widgets::ChildShadows::updateAround(this, 72);
        update();
      }) {
  setObjectName("servo-card");
  setCursor(Qt::PointingHandCursor);
  widgets::AppButtonProps debug;
  debug.icon = 0xF188;
  debug.style = widgets::AppButtonStyle::primary;
  debug.compact = true;
  // Activating happens before the view switch, so the realtime view opens with this servo active.
  debug.onPressed = [this] {
    _store.activateServo(_servo.id);
    _store.setCurrentView("realtime-plot");
  };
  _debug = new widgets::AppButton(std::move(debug), this);
  _debug->setObjectName("servo-card-debug");
  widgets::AppButtonProps configure;
  configure.icon = 0xF1DE;
  configure.style = widgets::AppButtonStyle::secondary;
  configure.compact = true;
  configure.onPressed = [this] {
    _store.activateServo(_servo.id);
    _store.setCurrentView("parameter-config");
  };
  _configure = new widgets::AppButton(std::move(configure), this);
  _configure->setObjectName("servo-card-configure");

  // Store changes reach the card only through these selections: new strings relabel everything,
  // and a new selected id animates the look toward 1 or 0.
  _strings = std::make_unique<state::Selection<const i18n::detail::Lookup*>>(
      store, [this] { return &_store.strings(); }, [this](auto&) { _retranslate(); });
  _selectedId = std::make_unique<state::Selection<std::optional<std::int64_t>>>(
      store, [this] { return _store.selectedServoId(); },
      [this](auto&) { _selectedLook.setTarget(selected() ? 1 : 0); });
  // Set without animating so a card created while already selected starts fully highlighted.
  _selectedLook.setValue(selected() ? 1 : 0);
  widgets::ChildShadows::markHost(this);
  {
    // A fixed dark drop shadow plus a white glow whose alpha follows the stronger of hover and
    // selection; both use the card rectangle inside the hover room.
    widgets::ChildShadows::add({this,
                                            [this] {
                                              const double glow = std::max(_hover.value(), _selectedLook.value());
                                              const QRectF card = QRectF(rect()).adjusted(
                                                  kHoverRoom, kHoverRoom, -kHoverRoom, -kHoverRoom);
                                              return std::vector<widgets::Shadow>{
                                                  {theme::argb(0x59000000), 32, {0, 8}, 0, card},
                                                  {scaled(0xCCFFFFFF, glow), 6, {}, 0, card}};
                                            },
                                            [] { return kRadius; }});
  }
  _retranslate();
}

ServoCard::~ServoCard() = default;

bool ServoCard::selected() const { return _store.selectedServoId() == _servo.id; }

void ServoCard::setServo(models::ServoListItem servo) {
  // An equal item changes nothing; otherwise the id may differ, which changes selection, and new
  // values may change which facts are cut.
  if (servo == _servo) return;
  _servo = std::move(servo);
  _selectedLook.setTarget(selected() ? 1 : 0);
  _syncToolTip();
  update();
}

// Two columns of the inner width with one gap between them; at the hinted 308 wide card that is
// (308 - 40 - 10) / 2 = 129.
double ServoCard::_cellWidth() const { return (width() - 2 * kHoverRoom - 2 * kInset - kGap) / 2.0; }

// The facts whose value is cut at the current width, whole, one a line.
void ServoCard::_syncToolTip() {
  QStringList cut;
  const QFontMetricsF fm(valueFont());
  for (const auto& [label, value] : facts()) {
    if (fm.elidedText(value, Qt::ElideRight, _cellWidth()) != value) cut << label + ": " + value;
  }
  const QString tip = cut.join('\n');
  // Only a changed tooltip is set.
  if (tip != toolTip()) setToolTip(tip);
}

// The order is relied on by the painter: entry 5, the status, is the one drawn in the status
// colour.
std::vector<std::pair<QString, QString>> ServoCard::facts() const {
  const auto tr = [this](const char* key) { return QString::fromStdString(_store.tr(key)); };
  const auto rounded = [](double v) { return QString::number(static_cast<long long>(std::round(v))); };
  return {{QStringLiteral("ID"), QString::number(_servo.id)},
          {tr("servoCard.firmware"), QString::fromStdString(_servo.version)},
          {tr("servoCard.position"), QString::number(_servo.position)},
          {tr("servoCard.temperature"), rounded(_servo.temperature) + QString::fromUtf8("°C")},
          {tr("servoCard.load"), rounded(_servo.load)},
          {tr("servoCard.status"), servoStatusText(_servo.status, _store.strings())}};
}

// All facts flattened into one line, preceded by the id and model.
QString ServoCard::text() const {
  QString out = QString::fromStdString(_store.tr("common.servoId")) + ": " + QString::number(_servo.id) + " | " +
                QString::fromStdString(_servo.model);
  for (const auto& [label, value] : facts()) out += " | " + label + ": " + value;
  return out;
}

// The width is ignored: the height is the insets, header, three 15-pixel spacings, facts, a
// 1-pixel divider and the button height, plus the hover room above and below.
int ServoCard::heightForWidth(int) const {
  const double buttons = _debug->sizeHint().height();
  return static_cast<int>(std::ceil(kInset + headerHeight() + 15 + factsHeight() + 15 + 1 + 15 + buttons + kInset)) +
         2 * kHoverRoom;
}

QSize ServoCard::sizeHint() const { return QSize(308 + 2 * kHoverRoom, heightForWidth(308 + 2 * kHoverRoom)); }

// New labels can change the buttons and the fact labels, so the buttons are re-placed and the
// tooltip rebuilt.
void ServoCard::_retranslate() {
  auto debug = _debug->props();
  debug.label = QString::fromStdString(_store.tr("servoCard.debug"));
  _debug->setProps(std::move(debug));
  auto configure = _configure->props();
  configure.label = QString::fromStdString(_store.tr("servoCard.configure"));
  _configure->setProps(std::move(configure));
  _placeButtons();
  _syncToolTip();
  update();
}

void ServoCard::_placeButtons() {
  const int left = kHoverRoom + kInset;
  const double inner = width() - 2 * left;
  // Each button takes 35 % of the inner width and the rest is split into three equal gaps; with
  // inner 268, w is 94 and each gap is about 26.7.
  const int w = static_cast<int>(std::round(inner * 0.35));
  const int h = _debug->sizeHint().height();
  const double gap = (inner - 2 * w) / 3;  // spaced evenly
  // The buttons sit on the bottom inset, inside the hover room.
  const int y = height() - left - h;
  _debug->setGeometry(static_cast<int>(std::round(left + gap)), y, w, h);
  _configure->setGeometry(static_cast<int>(std::round(left + 2 * gap + w)), y, w, h);
}

void ServoCard::resizeEvent(QResizeEvent* event) {
  TapArea::resizeEvent(event);
  _placeButtons();
  _syncToolTip();
}

// Tapping the card selects the servo but leaves the current view unchanged.
void ServoCard::tapped() { _store.selectServo(_servo.id); }

void ServoCard::pointerStateChanged() { _hover.setTarget(hovered() ? 1 : 0); }

void ServoCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Hover grows the painted card by 1 % about its centre; the child buttons keep their place.
  const double grow = 1 + 0.01 * _hover.value();
  p.translate(width() / 2.0, height() / 2.0);
  p.scale(grow, grow);
  p.translate(-width() / 2.0, -height() / 2.0);

  const double sel = _selectedLook.value();
  // The border thickens from 1 to 2 and its white goes from 12 % to fully opaque as selection
  // rises.
  const double borderW = 1 + sel;
  const QRectF card = QRectF(rect()).adjusted(kHoverRoom, kHoverRoom, -kHoverRoom, -kHoverRoom);
  // Inset by half the stroke so the whole border stays inside the card rectangle.
  const QRectF box = card.adjusted(borderW / 2, borderW / 2, -borderW / 2, -borderW / 2);
  p.setPen(QPen(theme::white(0.12 + 0.88 * sel), borderW));
  p.setBrush(theme::kSurface);
  p.drawRoundedRect(box, kRadius, kRadius);
  const double glow = std::max(_hover.value(), sel);
  // The outline is skipped while neither hover nor selection has any weight.
  if (glow > 0) {
    const QRectF outline = card.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme::white(0.8 * glow), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, kRadius, kRadius);
  }

  // From here all coordinates are relative to the card's top-left corner.
  p.translate(kHoverRoom, kHoverRoom);
  const double inner = card.width() - 2 * kInset;
  double y = kInset;
  const double hh = headerHeight();
  // Header: the id at the left, the model pill at the right.
  p.setFont(titleFont());
  p.setPen(Qt::white);
  const QString model = QString::fromStdString(_servo.model);
  const QFontMetricsF pillFm(pillFont());
  // The pill is its text plus 24 pixels wide and 8 taller; the id text gets the width left of it.
  const double pillW = pillFm.horizontalAdvance(model) + 24, pillH = pillFm.height() + 8;
  p.drawText(QRectF(kInset, y, inner - pillW, hh), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(_store.tr("common.servoId")) + ": " + QString::number(_servo.id));
  const QRectF pill(kInset + inner - pillW, y + (hh - pillH) / 2, pillW, pillH);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kSecondary);
  // The radius is half the height, capped at 16, giving a capsule for normal font sizes.
  p.drawRoundedRect(pill, std::min(16.0, pillH / 2), std::min(16.0, pillH / 2));
  p.setPen(Qt::white);
  p.setFont(pillFont());
  p.drawText(pill, Qt::AlignCenter, model);
  y += hh + 15;

  // Facts: two columns of three rows.
  const double cellW = _cellWidth();
  const QFontMetricsF labelFm(labelFont());
  const auto list = facts();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Even indices go left and odd ones right, i / 2 picks the row; fact 5 lands in the right
    // column of the third row.
    const double x = kInset + (i % 2) * (cellW + kGap);
    const double cy = y + (i / 2) * (cellHeight() + kGap);
    p.setFont(labelFont());
    p.setPen(theme::kMutedLabel);
    p.drawText(QRectF(x, cy, cellW, labelFm.height()), Qt::AlignLeft | Qt::AlignVCenter, list[i].first);
    p.setFont(valueFont());
    p.setPen(i == 5 ? servoStatusColor(_servo.status) : QColor(Qt::white));
    p.drawText(QRectF(x, cy + labelFm.height() + 5, cellW, QFontMetricsF(valueFont()).height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(valueFont()).elidedText(list[i].second, Qt::ElideRight, cellW));
  }
  // The divider closes the painted part; the buttons below it are child widgets placed by
  // _placeButtons.
  y += factsHeight() + 15;
  p.fillRect(QRectF(kInset, y, inner, 1), theme::white(0.1));
}

}  // namespace corvantis::views
