/*
 * Builds the realtime page: a chart beside a series legend and a time-division dropdown, over a
 * strip with the command panel, the scan and step sweep panels and the feedback panel. The
 * controls only call store setters. Five store selections (page, command, slider, target, sweep)
 * and a feedback listener carry the store's values back into the widgets, so a control shows what
 * the store holds after its change. The page selection's apply also re-applies commands, sweeps
 * and feedback, and it relabels every panel title and cell label from the "key" property each was
 * given when built. Each page change schedules one `ensureDebugRunning` call for a later turn of
 * the event loop.
 */
#include "app/views/realtime_view.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "app/chart/paint/realtime_chart.hpp"
#include "app/state/app_store.hpp"
#include "app/state/app_store_chart_adapter.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/app_toggle.hpp"
#include "app/widgets/servo_page_header.hpp"
#include "app/widgets/servo_slider.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::views {

namespace {

// One chart series. `key` is the name passed to `toggleLegend` and `setCurrentYAxisSeries` and
// compared with `currentYAxisSeries`; `colour` is ARGB and tints the series' legend switch.
struct SeriesRow {
  const char* key;
  const char* labelKey;
  QRgb colour;
};
// The order of this table is the order of the legend rows, and it must match the order of the
// flags that `_readPage` puts in `legend`. Index i of one is index i of the other: position, load,
// speed, temperature, current, voltage.
constexpr std::array<SeriesRow, 6> kSeries{{{"position", "realtimePlot.position", 0xFFFFFFFF},
                                            {"load", "realtimePlot.load", 0xFFF14B4B},
                                            {"speed", "realtimePlot.speed", 0xFF29F246},
                                            {"temperature", "realtimePlot.temperature", 0xFFFFF13A},
                                            {"current", "realtimePlot.current", 0xFF38EEDF},
                                            {"voltage", "realtimePlot.voltage", 0xFFA247CC}}};

// Pairs of a label key and the mode string that is sent to `setOperationMode` and compared with
// `operationMode`. Index i is also the index into `_modes`.
constexpr std::array<std::pair<const char*, const char*>, 3> kModes{
    {{"realtimePlot.normalWrite", "normal"}, {"realtimePlot.syncWrite", "sync"}, {"realtimePlot.asyncWrite", "async"}}};

const QColor kGrey = theme::kSecondary;

// `llround` rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// Only ASCII blanks are trimmed and only A–Z are lowered, so the bytes of multibyte UTF-8 text
// such as Chinese pass through unchanged. Empty or all-blank text gives "". For example, "
// Timeout\n" becomes "timeout".
std::string asciiLowerTrimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // The slice runs from the first to the last non-blank character inclusive. For " ab ", first is
  // 1 and last is 2, which gives 2 characters.
  std::string lower(text.substr(first, last - first + 1));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The colour goes through the palette's WindowText role, and `_applyPage` later changes
// `_chipDot`'s colour the same way.
QLabel* textLabel(QWidget* parent, QFont font, QColor colour) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// A round choice of the operation mode: a filled orange mark with a white dot when chosen.
class ModeChoice final : public widgets::TapArea {
 public:
  // `_dot` starts at 0 and animates toward 0 or 1 as the choice changes, repainting at each step.
  ModeChoice(std::function<void()> onTap, QWidget* parent)
      : TapArea(parent), _onTap(std::move(onTap)), _dot(0, 120, widgets::easeCurve(), [this] { update(); }) {
    setCursor(Qt::PointingHandCursor);
  }
  // `updateGeometry` is needed because the label's width feeds `sizeHint`.
  void set(QString label, bool chosen) {
    _label = std::move(label);
    _chosen = chosen;
    _dot.setTarget(chosen ? 1 : 0);
    updateGeometry();
    update();
  }
  bool chosen() const { return _chosen; }
  QString label() const { return _label; }
  // The width is the 18 px mark column, a 6 px gap and the label's width rounded up. A label 40.3
  // px wide gives 65 x 24.
  QSize sizeHint() const override {
    return {18 + 6 + static_cast<int>(std::ceil(QFontMetricsF(theme::textFont(13)).horizontalAdvance(_label))), 24};
  }

 protected:
  void tapped() override {
    if (_onTap) _onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF mark(1, height() / 2.0 - 8, 16, 16);
    // After a choice is cleared, the filled mark stays with a shrinking dot until the animation
    // reaches 0. Only then is the plain ring drawn.
    if (_chosen || _dot.value() > 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme::kAccent);
      p.drawEllipse(mark);
      // The white dot's diameter follows the animation. At 0.5 it is 3 px and at 1 it is 6 px.
      const double d = 6 * _dot.value();
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(mark.center().x() - d / 2, mark.center().y() - d / 2, d, d));
    } else {
      p.setPen(QPen(Qt::white, 1.5));
      p.setBrush(Qt::NoBrush);
      // The ring is inset by half the 1.5 px pen, so the stroke stays inside the 16 px mark.
      p.drawEllipse(mark.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    p.setPen(Qt::white);
    p.setFont(theme::textFont(13));
    p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
  }

 private:
  std::function<void()> _onTap;
  QString _label;
  bool _chosen = false;
  widgets::AnimatedValue _dot;
};

// A series' label in the legend: a tap gives it the y axis.
class LegendLabel final : public widgets::TapArea {
 public:
  LegendLabel(std::function<void()> onTap, QWidget* parent) : TapArea(parent), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }
  // `axis` changes the label's weight and adds the "[Y]" mark, so the size hint is recomputed.
  void set(QString label, bool visible, bool axis) {
    _label = std::move(label);
    _visible = visible;
    _axis = axis;
    updateGeometry();
    update();
  }
  // Returns the text as painted, with "[Y]" appended only on the series that holds the y axis.
  QString text() const { return _axis ? _label + "[Y]" : _label; }
  bool axis() const { return _axis; }
  QSize sizeHint() const override {
    // The width is the label in bold 13 when it holds the axis (otherwise regular 13), plus a 2 px
    // gap and the width of "[Y]" in bold 11.
    const double w = QFontMetricsF(theme::textFont(13, _axis ? 700 : 400)).horizontalAdvance(_label) +
                     (_axis ? QFontMetricsF(theme::textFont(11, 700)).horizontalAdvance("[Y]") + 2 : 0);
    return {static_cast<int>(std::ceil(w)), 22};
  }

 protected:
  void tapped() override {
    if (_onTap) _onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = theme::textFont(13, _axis ? 700 : 400);
    p.setFont(font);
    // The label of a hidden series is drawn at 60 % white; a visible one is drawn fully white.
    p.setPen(theme::white(_visible ? 1.0 : 0.6));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, _label);
    if (!_axis) return;
    const double x = QFontMetricsF(font).horizontalAdvance(_label) + 2;
    p.setFont(theme::textFont(11, 700));
    p.setPen(theme::kAccent);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, "[Y]");
  }

 private:
  std::function<void()> _onTap;
  QString _label;
  bool _visible = true;
  bool _axis = false;
};

// A titled card over its content; it glows while the pointer is over it.
class RealtimePanel final : public QWidget {
 public:
  // The panel takes ownership of `title` and `child` and stacks them in one column with a 1 px
  // divider between. The child gets the stretch.
  RealtimePanel(QLabel* title, QWidget* child, int padding, QWidget* parent)
      : QWidget(parent), _hover(0, 200, widgets::easeCurve(), [this] {
          // Each hover animation step refreshes the glow drawn around the panel within 16 px as
          // well as the panel itself.
          widgets::ChildShadows::updateAround(this, 16);
          update();
        }) {
    widgets::ChildShadows::markHost(this);
    widgets::ChildShadows::add({this,
                                [this] {
                                  QColor glow = theme::argb(0xCCFFFFFF);
                                  // The glow's alpha is 0xCC (0.8) times the hover value, so
                                  // half-way through the animation it is 0.4.
                                  glow.setAlphaF(glow.alphaF() * static_cast<float>(_hover.value()));
                                  return std::vector<widgets::Shadow>{{glow, 6, {}, 0}};
                                },
                                [] { return 8.0; }});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, 8, padding, padding);
    column->setSpacing(6);
    title->setParent(this);
    column->addWidget(title);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, theme::white(0.12));
    divider->setPalette(palette);
    column->addWidget(divider);
    child->setParent(this);
    column->addWidget(child, 1);
  }

 protected:
  void enterEvent(QEnterEvent*) override { _hover.setTarget(1); }
  void leaveEvent(QEvent*) override { _hover.setTarget(0); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme::white(0.06), 1));
    p.setBrush(theme::kSurface);
    p.drawRoundedRect(box, 8, 8);
    // A brighter outline, at 0.8 times the hover value, is drawn over the faint base border only
    // while the hover value is above 0.
    if (_hover.value() > 0) {
      p.setPen(QPen(theme::white(0.8 * _hover.value()), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box, 8, 8);
    }
  }

 private:
  widgets::AnimatedValue _hover;
};

// A small square press target with one glyph, for the stepper's minus and plus.
class GlyphButton final : public widgets::TapArea {
 public:
  // The glyph '+' is drawn as bold text; any other glyph is drawn from the icon font.
  GlyphButton(char32_t glyph, std::function<void()> onTap, QWidget* parent)
      : TapArea(parent), _glyph(glyph), _onTap(std::move(onTap)) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void tapped() override {
    if (_onTap) _onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The fill is chosen as pressed first, then hovered, then at rest.
    p.setBrush(pressed() ? theme::white(0.2) : hovered() ? theme::white(0.14) : theme::white(0.08));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setPen(Qt::white);
    if (_glyph == U'+') {
      p.setFont(theme::textFont(16, 700));
      p.drawText(rect(), Qt::AlignCenter, "+");
    } else {
      p.setFont(theme::iconFont(_glyph, 11));
      p.drawText(rect(), Qt::AlignCenter, theme::iconText(_glyph));
    }
  }

 private:
  char32_t _glyph;
  std::function<void()> _onTap;
};


// A label scaled down into its 50 px box, right-aligned, with the full text as its tooltip.
class CellLabel final : public QLabel {
 public:
  // The width is fixed at 50 px, so `setLabel` shrinks long texts to fit instead of widening the
  // cell.
  explicit CellLabel(QWidget* parent) : QLabel(parent) {
    setFixedWidth(50);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, theme::kMutedLabel);
    setPalette(palette);
  }
  void setLabel(const QString& text) {
    QFont font = theme::textFont(12);
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    // The pixel size is scaled by 50 / advance and never goes below 7. A text 60 px wide gives 12
    // * 50 / 60 = 10 px, and one 80 px wide gives 7.5, which truncates to 7.
    if (advance > 50) font.setPixelSize(std::max(7, static_cast<int>(12 * 50 / advance)));
    setFont(font);
    setText(text);
    setToolTip(text);
  }
};

}  // namespace

// The first matching row wins, so the table's order settles overlaps. "Voltage error" maps to the
// voltage key before "error" is reached. Text that matches no row gives none.
std::optional<std::string_view> feedbackStatusTextKey(std::string_view status) {
  struct Test {
    std::string_view chinese, english;
    std::string_view key;
  };
  // "normal" must be the whole English text ("abnormal" is no normal state); "error" and "fault" count
  // anywhere.
  static constexpr std::array<Test, 12> kTests{{
      {"通信超时", "timeout", "realtimePlot.statusTimeout"},
      {"电压异常", "voltage", "realtimePlot.statusVoltageAbnormal"},
      {"传感器异常", "sensor", "realtimePlot.statusSensorAbnormal"},
      {"温度异常", "temperature", "realtimePlot.statusTemperatureAbnormal"},
      {"电流异常", "current", "realtimePlot.statusCurrentAbnormal"},
      {"角度异常", "angle", "realtimePlot.statusAngleAbnormal"},
      {"过载", "overload", "realtimePlot.statusOverload"},
      {"NVS异常", "nvs", "realtimePlot.statusNvsAbnormal"},
      {"未知错误", "unknown", "realtimePlot.statusUnknownError"},
      {"正常", "", "realtimePlot.statusNormal"},
      {"错误", "error", "realtimePlot.statusError"},
      {"", "fault", "realtimePlot.statusError"},
  }};
  // Row by row, in the table's order: the text unchanged holds the Chinese words, or the trimmed
  // lower-cased text holds the English one.
  const std::string lower = asciiLowerTrimmed(status);
  for (const auto& test : kTests) {
    // The Chinese words are searched for in the raw status, not in the trimmed and lowered copy.
    if (!test.chinese.empty() && status.find(test.chinese) != std::string_view::npos) return test.key;
    // Only the whole trimmed text "normal" matches, so " Normal " counts as normal. "abnormal"
    // matches no row and gives none.
    if (test.key == "realtimePlot.statusNormal" && lower == "normal") return test.key;
    if (!test.english.empty() && lower.find(test.english) != std::string::npos) return test.key;
  }
  return std::nullopt;
}

// A status with no key is shown unchanged. For the unknown-error key, a hex code ending the raw
// status is appended directly to the translated text: "unknown 0x1F" shows the translation
// followed by "0x1F", with no space added.
std::string feedbackStatusShown(const i18n::detail::Lookup& strings, std::string_view status) {
  const auto key = feedbackStatusTextKey(status);
  if (!key) return std::string(status);
  std::string shown = strings.tr(*key);
  if (*key == "realtimePlot.statusUnknownError") {
    // The pattern is compiled once. Because of `$`, a hex code followed by trailing blanks does
    // not match.
    static const std::regex kTrailingHex("0x[0-9A-Fa-f]+$");
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(status.begin(), status.end(), match, kTrailingHex)) shown += match.str();
  }
  return shown;
}

// "+12" gives 12 and "-7" gives -7. "+" alone, "+-3", "", "12a" and values beyond 64 bits all give
// none, because `from_chars` accepts no plus sign, must consume every character and reports
// overflow as an error.
std::optional<std::int64_t> parseWholeNumber(const QString& text) {
  // A leading plus sign is taken, as the parameter page takes it.
  const bool plus = text.startsWith(u'+') && text.size() > 1 && text[1] != u'-';
  const std::string digits = (plus ? text.mid(1) : text).toStdString();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

StepperField::StepperField(std::int64_t value, std::function<void(std::int64_t)> onChange,
                           std::function<void()> onSubmit, QWidget* parent)
    : QWidget(parent), _value(value), _onChange(std::move(onChange)), _onSubmit(std::move(onSubmit)) {
  setFixedHeight(28);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // From the value last given, with no bounds: the store limits what it must.
  _minus = new GlyphButton(0xF068, [this] { _onChange(_value - 1); }, this);
  _edit = new QLineEdit(QString::number(value), this);
  _edit->setAlignment(Qt::AlignCenter);
  _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  _edit->setFont(theme::textFont(13));
  _edit->setFixedHeight(28);
  _edit->setMinimumWidth(40);
  // The focused field's frame is the accent's, 2 px, as every text input's.
  _edit->setStyleSheet(
      "QLineEdit { color: white; background: #2A2C3D; border: 1px solid rgba(255,255,255,30); border-radius: 4px; }"
      "QLineEdit:focus { border: 2px solid #FA8F01; }");
  _plus = new GlyphButton(U'+', [this] { _onChange(_value + 1); }, this);
  row->addWidget(_minus);
  row->addWidget(_edit, 1);
  row->addWidget(_plus);
  // `textEdited` fires only for the user's edits, not for `setText`, so `setValue` never feeds
  // back into `_onChange`. Text that does not parse, such as a lone "-", is not reported.
  QObject::connect(_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (const auto parsed = parseWholeNumber(text)) _onChange(*parsed);
  });
  // On Enter the parsed value, if any, is sent first. `_onSubmit` then runs even when the text
  // does not parse.
  QObject::connect(_edit, &QLineEdit::returnPressed, this, [this] {
    if (const auto parsed = parseWholeNumber(_edit->text())) _onChange(*parsed);
    if (_onSubmit) _onSubmit();
  });
}

void StepperField::setValue(std::int64_t value) {
  // An unchanged value leaves the box alone. After the user types "007", the store's 7 returns
  // here as 7 and the box keeps "007". It is replaced with "7" only if `_value` held some other
  // number before.
  if (value == _value) return;
  _value = value;
  const QString text = QString::number(value);
  // The box is set only when its text differs, which keeps the cursor in place when it already
  // shows the value.
  if (_edit->text() != text) _edit->setText(text);
}

// `_scale` rests at 1 and shrinks the drawing while the button is pressed. The registered glow is
// opaque only when the button is enabled and hovered but not pressed.
OperationButton::OperationButton(QColor colour, QSize size, std::function<void()> onTap, QWidget* parent)
    : TapArea(parent), _colour(colour), _onTap(std::move(onTap)), _scale(1, 100, widgets::easeCurve(), [this] {
        update();
      }) {
  setFixedSize(size);
  setCursor(Qt::PointingHandCursor);
  widgets::ChildShadows::add({this,
                              [this] {
                                const bool glows = _enabled && hovered() && !pressed();
                                return std::vector<widgets::Shadow>{
                                    {glows ? theme::argb(0xCCFFFFFF) : QColor(Qt::transparent), 6, {}, 0}};
                              },
                              [] { return 6.0; }});
}

void OperationButton::setLabel(QString label) {
  if (label == _label) return;
  _label = std::move(label);
  update();
}

void OperationButton::setColour(QColor colour) {
  if (colour == _colour) return;
  _colour = colour;
  update();
}

// A disabled button also ignores the pointer. `_scale` is reset to 1 so that a button disabled
// mid-press does not stay shrunk.
void OperationButton::setEnabledLook(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  setIgnoresPointer(!enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  _scale.setTarget(1);
  update();
}

void OperationButton::tapped() {
  // `_enabled` is checked again here, so a tap has no effect while the button is disabled.
  if (_enabled && _onTap) _onTap();
}

void OperationButton::pointerStateChanged() {
  // Pressing shrinks the button to 95 %. Each change in pointer state also refreshes the glow
  // within 16 px.
  _scale.setTarget(pressed() ? 0.95 : 1);
  widgets::ChildShadows::updateAround(this, 16);
  update();
}

void OperationButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // The painter scales about the centre: it moves the origin to the centre, scales, then moves
  // back.
  p.translate(centre);
  p.scale(_scale.value(), _scale.value());
  p.translate(-centre);
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  QColor fill = _colour;
  if (!_enabled) {
    // The disabled fill lies 55 % of the way from the button colour to the surface colour. A red
    // channel of 1.0 over a surface of 0.1 gives 1.0 + (0.1 - 1.0) * 0.55 = 0.505.
    const auto mix = [](float a, float b) { return a + (b - a) * 0.55f; };
    fill = QColor::fromRgbF(mix(_colour.redF(), theme::kSurface.redF()), mix(_colour.greenF(), theme::kSurface.greenF()),
                            mix(_colour.blueF(), theme::kSurface.blueF()));
    p.setPen(Qt::NoPen);
  } else if (hovered() && !pressed()) {
    p.setPen(QPen(theme::white(0.8), 1.5));
  } else {
    p.setPen(QPen(_colour, 1));
  }
  p.setBrush(fill);
  p.drawRoundedRect(box, 6, 6);
  // The label is scaled down to one line inside the button.
  QFont font = theme::textFont(13, 500);
  const double room = box.width() - 8;
  const double advance = QFontMetricsF(font).horizontalAdvance(_label);
  // The label shrinks in proportion to fit the box less 8 px, never below 8 px. An 80 px button
  // has a 77 px box and 69 px of room, so a 90 px label gets 13 * 69 / 90 ≈ 9.97, which truncates
  // to 9.
  if (advance > room && advance > 0) font.setPixelSize(std::max(8, static_cast<int>(13 * room / advance)));
  p.setFont(font);
  p.setPen(_enabled ? QColor(Qt::white) : theme::white(0.42));
  p.drawText(box, Qt::AlignCenter, _label);
}

StatusChip::StatusChip(QWidget* parent) : QWidget(parent) { setFixedHeight(24); }

void StatusChip::setStatus(QString text, bool normal) {
  // An unchanged text and state leave the chip as it is. A real change updates its geometry,
  // because the width follows the text.
  if (text == _text && normal == _normal) return;
  _text = std::move(text);
  _normal = normal;
  updateGeometry();
  update();
}

QSize StatusChip::sizeHint() const {
  return {static_cast<int>(std::ceil(QFontMetricsF(theme::textFont(13, 500)).horizontalAdvance(_text))) + 16, 24};
}

void StatusChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = _normal ? theme::kSuccess : theme::kError;
  QColor faint = colour;
  faint.setAlphaF(0.15f);
  p.setPen(Qt::NoPen);
  p.setBrush(faint);
  // The pill is only as wide as the text plus 16 px, even when the layout makes the widget wider.
  const QRectF box(0, 0, std::min<double>(width(), sizeHint().width()), height());
  p.drawRoundedRect(box, 4, 4);
  p.setPen(colour);
  p.setFont(theme::textFont(13, 500));
  p.drawText(box, Qt::AlignCenter, _text);
}

// The widgets are built first because the selections' apply callbacks use them. The strip's panels
// share its width as 3 : 3 : 2 for command, sweeps and feedback, and the two sweep panels split
// the middle column evenly.
RealtimeView::RealtimeView(state::AppStore& store, QWidget* parent)
    : QWidget(parent), _store(store), _chartView(std::make_unique<state::AppStoreChartView>(store)) {
  setObjectName("page-realtime-plot");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* trailing = new QWidget;
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  trailingRow->setSpacing(12);
  widgets::AppButtonProps clear;
  clear.icon = 0xF1F8;
  clear.style = widgets::AppButtonStyle::secondary;
  clear.onPressed = [this] { _store.clearChartData(); };
  _clear = new widgets::AppButton(std::move(clear), trailing);
  _clear->setObjectName("realtime-clear");
  trailingRow->addWidget(_clear);
  _chipDot = textLabel(trailing, theme::iconFont(0xF111, 10), theme::kError);
  _chipDot->setText(theme::iconText(0xF111));
  trailingRow->addWidget(_chipDot);
  _chipText = textLabel(trailing, theme::textFont(13), Qt::white);
  _chipText->setObjectName("realtime-collecting");
  trailingRow->addWidget(_chipText);
  _header = new widgets::ServoPageHeader(QString(), trailing, false, this);
  column->addWidget(_header);

  column->addWidget(_buildChartCard(), 1);

  auto* strip = new QWidget(this);
  strip->setFixedHeight(264);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(0, 0, 0, 0);
  stripRow->setSpacing(12);
  stripRow->addWidget(_buildCommandPanel(), 3);
  auto* sweeps = new QWidget(strip);
  auto* sweepColumn = new QVBoxLayout(sweeps);
  sweepColumn->setContentsMargins(0, 0, 0, 0);
  sweepColumn->setSpacing(12);
  sweepColumn->addWidget(_buildSweepPanel(), 1);
  sweepColumn->addWidget(_buildStepPanel(), 1);
  stripRow->addWidget(sweeps, 3);
  stripRow->addWidget(_buildFeedbackPanel(), 2);
  column->addWidget(strip);

  // Besides applying the values, each page change schedules the debug-running check.
  _page = std::make_unique<state::Selection<PageValues>>(
      store, [this] { return _readPage(); },
      [this](const PageValues& v) {
        _applyPage(v);
        _scheduleEnsureDebugRunning();
      });
  _command = std::make_unique<state::Selection<CommandValues>>(
      store, [this] { return _readCommand(); }, [this](const CommandValues& v) { _applyCommand(v); });
  // Each slider value change rebuilds the slider's whole props, with the same callback and range.
  _sliderValue = std::make_unique<state::Selection<double>>(
      store, [this] { return _store.positionSlider(); }, [this](double value) { _slider->setProps(_sliderProps(value)); });
  // The target field shows `controlTarget` rounded to a whole number.
  _targetValue = std::make_unique<state::Selection<std::int64_t>>(
      store, [this] { return rounded(_store.controlTarget()); }, [this](std::int64_t value) { _target->setValue(value); });
  _sweep = std::make_unique<state::Selection<SweepValues>>(
      store, [this] { return _readSweep(); }, [this](const SweepValues& v) { _applySweep(v); });
  _feedback = store.feedbackNotifier.addListener([this] { _applyFeedback(_store.feedbackNotifier.value()); });

  // The initial state is applied explicitly once all the selections exist.
  _applyPage(_page->value());
  _applyFeedback(store.feedbackNotifier.value());
  _scheduleEnsureDebugRunning();
}

// The chart reads the store through `_chartView`: it goes first.
RealtimeView::~RealtimeView() { delete _chart; }

// The text is looked up in the store's current strings at each call.
QString RealtimeView::_tr(const char* key) const { return QString::fromStdString(_store.tr(key)); }

// The legend flags are listed in `kSeries` order, as `_applyPage` indexes them by that table.
RealtimeView::PageValues RealtimeView::_readPage() const {
  return {&_store.strings(),
          _store.selectedServoId(),
          _store.debugRunning(),
          _store.chartWindowSeconds(),
          _store.currentYAxisSeries(),
          _store.xDivValue(),
          {_store.legendPosition(), _store.legendLoad(), _store.legendSpeed(), _store.legendTemperature(),
           _store.legendCurrent(), _store.legendVoltage()}};
}

RealtimeView::CommandValues RealtimeView::_readCommand() const {
  return {_store.acceleration(), _store.controlSpeed(), _store.runTime(), _store.operationMode(), _store.torqueOutput()};
}

RealtimeView::SweepValues RealtimeView::_readSweep() const {
  return {_store.autoScanRunning(), _store.autoStepRunning(), _store.autoScanStart(), _store.autoScanEnd(),
          _store.autoScanDelay(),   _store.autoStepStart(),   _store.autoStepEnd(),   _store.autoStepCount(),
          _store.autoStepDelay()};
}

// One call per change, after the frame that shows it; none once the page is gone.
void RealtimeView::_scheduleEnsureDebugRunning() {
  // `_ensureCalls` counts the calls actually made. Because `this` is the context object, Qt drops
  // the call if the page is destroyed first.
  QTimer::singleShot(0, this, [this] {
    ++_ensureCalls;
    _store.ensureDebugRunning();
  });
}

QWidget* RealtimeView::_buildChartCard() {
  auto* card = new QWidget(this);
  card->setObjectName("realtime-chart-card");
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The chart starts with the window length at build time; `_applyPage` passes it fresh inputs on
  // each page change.
  _chart = new chart::paint::RealtimeChart(_store.chartDataSource(), *_chartView, _store.chartWindowSeconds(), {}, card);
  _chart->setObjectName("realtime-chart");
  row->addWidget(_chart, 1);

  auto* legend = new QWidget(card);
  legend->setObjectName("realtime-legend");
  legend->setMinimumWidth(96);
  auto* legendColumn = new QVBoxLayout(legend);
  legendColumn->setContentsMargins(0, 8, 0, 8);
  legendColumn->setSpacing(8);
  for (std::size_t i = 0; i < kSeries.size(); ++i) {
    const std::string key = kSeries[i].key;
    auto* line = new QWidget(legend);
    auto* lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(8);
    // The switch's new state is ignored: `toggleLegend` flips the store's flag by key, and the
    // flag comes back through the page selection.
    _legendSwitches[i] = new widgets::AppToggle(
        {true, [this, key](bool) { _store.toggleLegend(key); }, QColor::fromRgba(kSeries[i].colour), 40, 22}, line);
    _legendSwitches[i]->setObjectName(QString("realtime-legend-switch-%1").arg(kSeries[i].key));
    lineRow->addWidget(_legendSwitches[i]);
    _legendLabels[i] = new LegendLabel([this, key] { _store.setCurrentYAxisSeries(key); }, line);
    _legendLabels[i]->setObjectName(QString("realtime-legend-label-%1").arg(kSeries[i].key));
    lineRow->addWidget(_legendLabels[i], 1);
    legendColumn->addWidget(line);
  }
  legendColumn->addSpacing(8);
  _xDivCaption = textLabel(legend, theme::textFont(12), theme::kMutedLabel);
  legendColumn->addWidget(_xDivCaption);
  widgets::AppDropdownProps xDiv;
  for (const char* value : {"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"}) {
    // The label drops the value's final "s" and adds "s/div", so "0.5s" is shown as "0.5s/div"
    // while "0.5s" is what reaches `setXDivValue`.
    xDiv.options.push_back({QString(value).chopped(1) + "s/div", value});
  }
  xDiv.width = 92;
  xDiv.onChanged = [this](const QString& value) { _store.setXDivValue(value.toStdString()); };
  _xDiv = new widgets::AppDropdown(std::move(xDiv), legend);
  _xDiv->setObjectName("realtime-xdiv");
  legendColumn->addWidget(_xDiv);
  legendColumn->addStretch(1);
  row->addWidget(legend);
  return card;
}


QWidget* RealtimeView::_buildCommandPanel() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* modes = new QHBoxLayout;
  modes->setSpacing(14);
  modes->addStretch(1);
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    const std::string mode = kModes[i].second;
    // Each choice sends its own mode string; which one is chosen is set in `_applyCommand` from
    // the store's mode.
    auto* choice = new ModeChoice([this, mode] { _store.setOperationMode(mode); }, body);
    choice->setObjectName(QString("realtime-mode-%1").arg(kModes[i].second));
    _modes[i] = choice;
    modes->addWidget(choice);
  }
  // The switch starts off; `_applyCommand` sets its state from the store.
  _torque = new widgets::AppToggle({false, [this](bool on) { _store.toggleTorqueOutput(on); }, std::nullopt, 50, 24}, body);
  _torque->setObjectName("realtime-torque");
  modes->addWidget(_torque);
  _torqueLabel = textLabel(body, theme::textFont(13), Qt::white);
  modes->addWidget(_torqueLabel);
  modes->addStretch(1);
  column->addLayout(modes);

  column->addStretch(1);
  _slider = new widgets::ServoSlider(_sliderProps(_store.positionSlider()), body);
  _slider->setObjectName("realtime-position-slider");
  column->addWidget(_slider);
  column->addStretch(1);

  // Puts two cells side by side with equal stretch in a new row of the panel's column.
  const auto pair = [&](QWidget* a, QWidget* b) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(a, 1);
    row->addWidget(b, 1);
    column->addLayout(row);
  };
  // Only acceleration has no Enter action. Speed, target and time each call `applyPosition` on
  // Enter, after their value is sent.
  _acceleration = new StepperField(0, [this](std::int64_t v) { _store.setAcceleration(static_cast<double>(v)); }, {});
  _acceleration->setObjectName("realtime-acceleration");
  _speed = new StepperField(0, [this](std::int64_t v) { _store.setControlSpeed(static_cast<double>(v)); },
                            [this] { _store.applyPosition(); });
  _speed->setObjectName("realtime-speed");
  // The target field starts from the store's rounded target; the other fields start at 0 until
  // `_applyCommand` sets them.
  _target = new StepperField(rounded(_store.controlTarget()),
                             [this](std::int64_t v) { _store.setControlTarget(static_cast<double>(v)); },
                             [this] { _store.applyPosition(); });
  _target->setObjectName("realtime-target");
  _time = new StepperField(0, [this](std::int64_t v) { _store.setRunTime(static_cast<double>(v)); },
                           [this] { _store.applyPosition(); });
  _time->setObjectName("realtime-time");
  pair(_cell(body, "realtimePlot.acceleration", _acceleration), _cell(body, "realtimePlot.speed", _speed));
  pair(_cell(body, "realtimePlot.target", _target), _cell(body, "realtimePlot.time", _time));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // The three buttons are a fixed 80 x 33 and sit at the right of the panel.
  _setMiddle = new OperationButton(theme::kAccent, {80, 33}, [this] { _store.setMiddle(); }, body);
  _setMiddle->setObjectName("realtime-set-middle");
  _action = new OperationButton(theme::kAccent, {80, 33}, [this] { _store.executeAsyncAction(); }, body);
  _action->setObjectName("realtime-action");
  _apply = new OperationButton(kGrey, {80, 33}, [this] { _store.applyPosition(); }, body);
  _apply->setObjectName("realtime-apply");
  for (auto* button : {_setMiddle, _action, _apply}) buttons->addWidget(button);
  column->addLayout(buttons);

  return _panel("realtimePlot.servoOperation", "realtime-command-panel", body);
}

// The thumb keeps its full size; only its glow is smaller.
widgets::ServoSliderProps RealtimeView::_sliderProps(double value) {
  // The slider runs from 0 to 4095, and each move is sent straight to `setPositionSlider`.
  widgets::ServoSliderProps props;
  props.value = value;
  props.onChanged = [this](double v) { _store.setPositionSlider(v); };
  props.min = 0;
  props.max = 4095;
  props.color = QColor(0xF5, 0xF7, 0xFB);
  props.glowSpread = 0.5;
  props.glowStrength = 1.15;
  return props;
}

// The title is created without a parent and given one by `RealtimePanel`. Its "key" property lets
// `_applyPage` set its text in the current language.
QWidget* RealtimeView::_panel(const char* titleKey, const char* name, QWidget* body) {
  auto* title = textLabel(nullptr, theme::textFont(14, 600), Qt::white);
  title->setProperty("key", titleKey);
  _titles.push_back(title);
  auto* panel = new RealtimePanel(title, body, 12, this);
  panel->setObjectName(name);
  return panel;
}

// The field is moved into the cell and kept at least 112 px wide, beside a 50 px label. The
// label's "key" is read back in `_applyPage`.
QWidget* RealtimeView::_cell(QWidget* parent, const char* key, StepperField* field) {
  auto* cellWidget = new QWidget(parent);
  auto* row = new QHBoxLayout(cellWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* label = new CellLabel(cellWidget);
  label->setProperty("key", key);
  _cellLabels.push_back(label);
  row->addWidget(label);
  field->setParent(cellWidget);
  field->setMinimumWidth(112);
  row->addWidget(field, 1);
  return cellWidget;
}

// A sweep field writes its store field and commits on every number, so the settings file follows.
StepperField* RealtimeView::_sweepField(const char* name, void (state::AppStore::*set)(double)) {
  // The lambda holds the store and a pointer to the setter to call, so one helper serves all seven
  // sweep fields.
  state::AppStore* store = &_store;
  auto* field = new StepperField(0, [store, set](std::int64_t v) {
    (store->*set)(static_cast<double>(v));
    store->commit();
  }, {});
  field->setObjectName(name);
  return field;
}

QWidget* RealtimeView::_buildSweepPanel() {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The cell order below puts start and delay in the first column and end in the second; the
  // creation order here does not decide placement.
  _scanStart = _sweepField("realtime-scan-start", &state::AppStore::setAutoScanStart);
  _scanDelay = _sweepField("realtime-scan-delay", &state::AppStore::setAutoScanDelay);
  _scanEnd = _sweepField("realtime-scan-end", &state::AppStore::setAutoScanEnd);
  auto* first = new QVBoxLayout;
  first->addWidget(_cell(body, "realtimePlot.start", _scanStart));
  first->addWidget(_cell(body, "realtimePlot.delay", _scanDelay));
  row->addLayout(first, 1);
  auto* second = new QVBoxLayout;
  second->addWidget(_cell(body, "realtimePlot.end", _scanEnd));
  second->addStretch(1);
  row->addLayout(second, 1);
  // The scan button is 74 x 64 and centred vertically beside the fields. `_applySweep` sets its
  // colour and label.
  _scanButton = new OperationButton(theme::kAccent, {74, 64}, [this] { _store.toggleAutoScan(); }, body);
  _scanButton->setObjectName("realtime-scan-toggle");
  row->addWidget(_scanButton, 0, Qt::AlignVCenter);
  return _panel("realtimePlot.autoScan", "realtime-sweep-panel", body);
}

QWidget* RealtimeView::_buildStepPanel() {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  _stepStart = _sweepField("realtime-step-start", &state::AppStore::setAutoStepStart);
  _stepCount = _sweepField("realtime-step-count", &state::AppStore::setAutoStepCount);
  _stepEnd = _sweepField("realtime-step-end", &state::AppStore::setAutoStepEnd);
  _stepDelay = _sweepField("realtime-step-delay", &state::AppStore::setAutoStepDelay);
  auto* first = new QVBoxLayout;
  first->addWidget(_cell(body, "realtimePlot.start", _stepStart));
  first->addWidget(_cell(body, "realtimePlot.step", _stepCount));
  row->addLayout(first, 1);
  auto* second = new QVBoxLayout;
  second->addWidget(_cell(body, "realtimePlot.end", _stepEnd));
  second->addWidget(_cell(body, "realtimePlot.delay", _stepDelay));
  row->addLayout(second, 1);
  // The step button rests grey rather than accent-coloured; `_applySweep` switches it to the error
  // colour while stepping runs.
  _stepButton = new OperationButton(kGrey, {74, 64}, [this] { _store.toggleAutoStep(); }, body);
  _stepButton->setObjectName("realtime-step-toggle");
  row->addWidget(_stepButton, 0, Qt::AlignVCenter);
  return _panel("realtimePlot.autoStep", "realtime-step-panel", body);
}

namespace {
// The feedback cells in reading order: label key, left to right, top to bottom.
constexpr std::array<const char*, 8> kFeedbackCells{"realtimePlot.voltage",     "realtimePlot.load",
                                                    "realtimePlot.current",     "realtimePlot.speed",
                                                    "realtimePlot.temperature", "realtimePlot.position",
                                                    "realtimePlot.moving",      "realtimePlot.target"};
}  // namespace

QWidget* RealtimeView::_buildFeedbackPanel() {
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(0);
  // Cell i goes to row i / 2 and column i % 2, so "position" (index 5) lands in row 2, column 1.
  // The status row then takes row 4 across both columns.
  for (std::size_t i = 0; i < kFeedbackCells.size(); ++i) {
    auto* cellWidget = new QWidget(body);
    auto* row = new QHBoxLayout(cellWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* label = textLabel(cellWidget, theme::textFont(12), theme::kMutedLabel);
    label->setProperty("key", kFeedbackCells[i]);
    label->setProperty("colon", true);
    // An ignored horizontal size policy keeps a long translated label from widening the cell; the
    // value beside it keeps its own width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _cellLabels.push_back(label);
    row->addWidget(label, 1);
    _feedbackValues[i] = textLabel(cellWidget, theme::textFont(13, 600), Qt::white);
    // `mid(13)` drops "realtimePlot.", so "realtimePlot.voltage" becomes
    // "realtime-feedback-voltage".
    _feedbackValues[i]->setObjectName(QString("realtime-feedback-%1").arg(QString(kFeedbackCells[i]).mid(13)));
    _feedbackValues[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(_feedbackValues[i]);
    grid->addWidget(cellWidget, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  auto* statusRow = new QHBoxLayout;
  auto* statusLabel = textLabel(body, theme::textFont(12), theme::kMutedLabel);
  statusLabel->setProperty("key", "realtimePlot.status");
  _cellLabels.push_back(statusLabel);
  statusRow->addWidget(statusLabel);
  _statusChip = new StatusChip(body);
  _statusChip->setObjectName("realtime-status-chip");
  statusRow->addWidget(_statusChip);
  statusRow->addStretch(1);
  grid->addLayout(statusRow, 4, 0, 1, 2);
  return _panel("realtimePlot.servoFeedback", "realtime-feedback-panel", body);
}

void RealtimeView::_applyPage(const PageValues& v) {
  const auto tr = [&](const char* key) { return QString::fromStdString(v.strings->tr(key)); };
  // "—" stands in for the id when no servo is selected.
  _header->setTitle(tr("common.servoId") + ": " +
                    (v.selectedServoId ? QString::number(*v.selectedServoId) : QStringLiteral("—")));
  auto clear = _clear->props();
  clear.label = tr("realtimePlot.clearData");
  _clear->setProps(std::move(clear));
  QPalette dot = _chipDot->palette();
  dot.setColor(QPalette::WindowText, v.debugRunning ? theme::kSuccess : theme::kError);
  _chipDot->setPalette(dot);
  _chipText->setText(tr(v.debugRunning ? "realtimePlot.dataCollecting" : "realtimePlot.dataCollectingStopped"));

  for (std::size_t i = 0; i < kSeries.size(); ++i) {
    // The switch's props are rebuilt with the same callback, colour and size; only its on state
    // follows the store.
    _legendSwitches[i]->setProps(
        {v.legend[i], [this, key = std::string(kSeries[i].key)](bool) { _store.toggleLegend(key); },
         QColor::fromRgba(kSeries[i].colour), 40, 22});
    // `_legendLabels` holds only the `LegendLabel`s created in `_buildChartCard`.
    static_cast<LegendLabel*>(_legendLabels[i])
        ->set(tr(kSeries[i].labelKey), v.legend[i], v.currentYAxisSeries == kSeries[i].key);
  }
  _xDivCaption->setText(tr("realtimePlot.xAxisTimeDiv"));
  auto xDiv = _xDiv->props();
  xDiv.value = QString::fromStdString(v.xDivValue);
  _xDiv->setProps(std::move(xDiv));
  _chart->setInputs(_store.chartDataSource(), *_chartView, v.chartWindowSeconds);

  for (QLabel* title : _titles) title->setText(tr(title->property("key").toByteArray().constData()));
  for (QLabel* label : _cellLabels) {
    const QString text = tr(label->property("key").toByteArray().constData());
    // `CellLabel`s shrink long texts to fit. The other labels are set as plain text, with a colon
    // added on the feedback cells marked "colon".
    if (auto* cell = dynamic_cast<CellLabel*>(label)) {
      cell->setLabel(text);
    } else {
      label->setText(label->property("colon").toBool() ? text + ":" : text);
    }
  }
  _torqueLabel->setText(tr("realtimePlot.torqueOutput"));
  _setMiddle->setLabel(tr("realtimePlot.setMiddle"));
  _action->setLabel(tr("realtimePlot.asyncExecute"));
  _apply->setLabel(tr("realtimePlot.apply"));
  // The command, sweep and feedback parts are re-applied here so that their translated texts
  // follow a change of language.
  _applyCommand(_readCommand());
  _applySweep(_readSweep());
  _applyFeedback(_store.feedbackNotifier.value());
}

void RealtimeView::_applyCommand(const CommandValues& v) {
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    static_cast<ModeChoice*>(_modes[i])->set(_tr(kModes[i].first), v.mode == kModes[i].second);
  }
  _torque->setProps({v.torque, [this](bool on) { _store.toggleTorqueOutput(on); }, std::nullopt, 50, 24});
  _acceleration->setValue(rounded(v.acceleration));
  _speed->setValue(rounded(v.controlSpeed));
  _time->setValue(rounded(v.runTime));
  // The async execute button is usable only in the "async" mode.
  _action->setEnabledLook(v.mode == "async");
}

void RealtimeView::_applySweep(const SweepValues& v) {
  _scanStart->setValue(rounded(v.scanStart));
  _scanDelay->setValue(rounded(v.scanDelay));
  _scanEnd->setValue(rounded(v.scanEnd));
  _stepStart->setValue(rounded(v.stepStart));
  _stepCount->setValue(rounded(v.stepCount));
  _stepEnd->setValue(rounded(v.stepEnd));
  _stepDelay->setValue(rounded(v.stepDelay));
  // Each sweep button turns to the error colour and its stop label while its run is active.
  _scanButton->setColour(v.scanActive ? theme::kError : theme::kAccent);
  _scanButton->setLabel(_tr(v.scanActive ? "realtimePlot.stopScan" : "realtimePlot.startScan"));
  _stepButton->setColour(v.stepActive ? theme::kError : kGrey);
  _stepButton->setLabel(_tr(v.stepActive ? "realtimePlot.stopStep" : "realtimePlot.startStep"));
}

void RealtimeView::_applyFeedback(const models::RealtimeFeedback& f) {
  const auto whole = [](double value) { return QString::number(rounded(value)); };
  // The texts follow the order of `kFeedbackCells`. Voltage keeps one decimal and a "V", so 7.46
  // shows as "7.5V"; the others are rounded to whole numbers, and `moving` shows as "1" or "0".
  const std::array<QString, 8> values{QString::number(f.voltage, 'f', 1) + "V", whole(f.load),
                                      whole(f.current),                         whole(f.speed),
                                      whole(f.temperature),                     whole(f.position),
                                      f.moving ? "1" : "0",                     whole(f.target)};
  for (std::size_t i = 0; i < values.size(); ++i) _feedbackValues[i]->setText(values[i]);
  const auto key = feedbackStatusTextKey(f.status);
  // The chip is green only when the status maps to the normal key. Any other status, including one
  // with no key, is shown in the error colour.
  _statusChip->setStatus(QString::fromStdString(feedbackStatusShown(_store.strings(), f.status)),
                         key == std::string_view("realtimePlot.statusNormal"));
}

}  // namespace corvantis::views
