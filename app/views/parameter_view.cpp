/*
 * Builds the parameter configuration page from a static table of sections, group cards and
 * controls, creating every widget once in _build. The constructor applies the header and body once
 * itself, and two state::Selection objects are given _applyHeader and _applyBody as callbacks;
 * these relabel from the current strings, push state values into each control and then run
 * _relayout. Every control reports edits through an OnChange that reaches _setField, which writes
 * the matching ParameterState member in the store and marks it dirty. Cards and titles are placed
 * by hand, in one to three columns picked from the viewport width, and the layout is redone when
 * the viewport is resized.
 */
#include "app/views/parameter_view.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/views/page_storage.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_card.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/app_toggle.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/flow_layout.hpp"
#include "app/widgets/servo_page_header.hpp"
#include "app/widgets/servo_slider.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::views {

namespace {

constexpr const char* kScrollKey = "parameter-scroll";
constexpr int kGap = 20;
constexpr int kSide = 8;

using Field = std::int64_t models::ParameterState::*;

// The macro expands to one comparison per field in CORVANTIS_PARAMETER_FIELDS, so table field
// names must spell a member exactly (e.g. "overCurrentThreshold"); any other name yields nullptr,
// which _setField ignores.
Field fieldMember(std::string_view name) {
#define CORVANTIS_MEMBER(field) \
  if (name == #field) return &models::ParameterState::field;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_MEMBER)
#undef CORVANTIS_MEMBER
  return nullptr;
}

QString translated(const i18n::detail::Lookup& strings, const char* key) { return QString::fromStdString(strings.tr(key)); }

// A small tap target drawing one icon glyph.
class Chevron final : public widgets::TapArea {
 public:
  Chevron(char32_t icon, std::function<void()> onTap, QWidget* parent)
      : TapArea(parent), _icon(icon), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The callback is called without a check, so each Chevron needs one.
  void tapped() override { _onTap(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(theme::iconFont(_icon, 9));
    p.setPen(hovered() ? QColor(Qt::white) : theme::kMutedLabel);
    p.drawText(rect(), Qt::AlignCenter, theme::iconText(_icon));
  }

 private:
  char32_t _icon;
  std::function<void()> _onTap;
};

// The bold section title over a white underline.
class SectionTitle final : public QWidget {
 public:
  explicit SectionTitle(QWidget* parent) : QWidget(parent) {
    _text = new widgets::ElidedLabel(theme::textFont(20, 700), Qt::white, this);
    _text->setObjectName("parameter-section-title");
  }
  void setText(QString text) { _text->setText(std::move(text)); }
  // _relayout uses this fixed height for every title; the label leaves the bottom 4 px free for
  // the 2 px underline.
  static int fullHeight() { return 40; }

 protected:
  void resizeEvent(QResizeEvent*) override { _text->setGeometry(0, 0, width(), height() - 4); }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, height() - 2, width(), 2), Qt::white); }

 private:
  widgets::ElidedLabel* _text;
};

// Chooses the control class _build creates: slider gives SliderLine, list gives ListLine, and any
// other kind gives BitSetEditor.
enum class Kind { slider, list, bits };

// lower and upper are the declared range; labelWidth fixes the label column in pixels; field names
// both the state member (through fieldMember and valueOf) and the widget object names.
struct ControlEntry {
  const char* labelKey;
  Kind kind;
  std::int64_t lower, upper;
  const char* unit;
  int labelWidth;
  const char* field;
};

// id goes into the card and button object names and into the store's per-group read and write
// calls; minHeight is the floor for the height of the card's layout row.
struct GroupEntry {
  const char* id;
  const char* titleKey;
  int minHeight;
  std::vector<ControlEntry> controls;
};

struct SectionEntry {
  const char* titleKey;
  std::vector<GroupEntry> groups;
};

// Built once on first use; Section and Group keep pointers into it, so it must never change
// afterwards. For list entries, ListLine takes its options from kBaudLabels or kModeKeys, not from
// lower and upper; bit entries use only their field.
const std::vector<SectionEntry>& sectionTable() {
  static const std::vector<SectionEntry> table{
      {"parameterConfig.basicConfig",
       {{"basicSettings",
         "parameterConfig.basicSettings",
         148,
         {{"parameterConfig.servoId", Kind::slider, 0, 253, "", 92, "servoId"},
          {"parameterConfig.baudRate", Kind::list, 0, 12, "", 92, "baudrate"}}},
        {"runningMode",
         "parameterConfig.runningMode",
         148,
         {{"parameterConfig.runningMode", Kind::list, 0, 2, "", 92, "runningMode"}}},
        {"powerControl",
         "parameterConfig.powerControl",
         148,
         {{"parameterConfig.minStartupForce", Kind::slider, 0, 1000, "", 92, "minStartupForce"},
          {"parameterConfig.maxTorque", Kind::slider, 0, 1000, "", 92, "maxOutputPower"}}}}},
      {"parameterConfig.motionControl",
       {{"positionControlParams",
         "parameterConfig.positionControlParams",
         176,
         {{"parameterConfig.positionCorrection", Kind::slider, -2047, 2047, "", 92, "positionCorrection"},
          {"parameterConfig.minAngleLimit", Kind::slider, -32766, 32767, "", 92, "minAngleLimit"},
          {"parameterConfig.maxAngleLimit", Kind::slider, -32766, 32767, "", 92, "maxAngleLimit"}}},
        {"positionLoopParams",
         "parameterConfig.positionLoopParams",
         176,
         {{"parameterConfig.positionP", Kind::slider, 0, 254, "", 74, "positionP"},
          {"parameterConfig.positionI", Kind::slider, 0, 254, "", 74, "positionI"},
          {"parameterConfig.positionD", Kind::slider, 0, 254, "", 74, "positionD"}}},
        {"velocityLoopParams",
         "parameterConfig.velocityLoopParams",
         176,
         {{"parameterConfig.velocityLoopP", Kind::slider, 0, 255, "", 92, "velocityLoopP"},
          {"parameterConfig.velocityLoopI", Kind::slider, 0, 255, "", 92, "velocityLoopI"}}}}},
      {"parameterConfig.safetyProtection",
       {{"underOverVoltage",
         "parameterConfig.underOverVoltage",
         176,
         {{"parameterConfig.voltageLowerLimit", Kind::slider, 40, 140, "V", 82, "voltageLowerLimit"},
          {"parameterConfig.voltageUpperLimit", Kind::slider, 40, 140, "V", 82, "voltageUpperLimit"}}},
        {"overcurrentProtection",
         "parameterConfig.overcurrentProtection",
         176,
         {{"parameterConfig.overcurrentThreshold", Kind::slider, 0, 6000, "mA", 82, "overCurrentThreshold"},
          {"parameterConfig.overcurrentTime", Kind::slider, 0, 254, "*10ms", 82, "overCurrentTime"}}},
        {"overloadProtection",
         "parameterConfig.overloadProtection",
         176,
         {{"parameterConfig.overloadThreshold", Kind::slider, 0, 100, "%", 82, "overloadThreshold"},
          {"parameterConfig.overloadTime", Kind::slider, 0, 254, "*10ms", 82, "overloadTime"},
          {"parameterConfig.overloadTorque", Kind::slider, 0, 100, "%", 82, "overloadTorque"}}},
        {"overtempProtection",
         "parameterConfig.overtempProtection",
         138,
         {{"parameterConfig.temperatureUpperLimit", Kind::slider, 0, 125, "°C", 92, "temperatureUpperLimit"}}},
        {"protectionControl", "parameterConfig.protectionControl", 138, {{"", Kind::bits, 0, 0, "", 0, "protectionControl"}}},
        {"ledAlert", "parameterConfig.ledAlert", 138, {{"", Kind::bits, 0, 0, "", 0, "ledAlert"}}}}},
  };
  return table;
}

// The position in this array is the stored code, so "115200" is code 4; the order sets the codes
// and is not numeric.
constexpr std::array<const char*, 13> kBaudLabels{"1000000", "500000",  "250000",  "128000",  "115200",
                                                  "76800",   "57600",   "38400",   "2000000", "3000000",
                                                  "4000000", "5000000", "6000000"};
constexpr std::array<const char*, 3> kModeKeys{"parameterConfig.positionMode", "parameterConfig.closedLoopSpeedMode",
                                               "parameterConfig.openLoopSpeedMode"};

struct BitOption {
  const char* name;
  const char* labelKey;
  std::int64_t bit;
};
// Each option is one bit of the mask; BitSetEditor lays them out row by row in three columns, so
// voltage, sensor and temperature form the first row.
constexpr std::array<BitOption, 6> kBitOptions{{{"voltage", "parameterConfig.voltage", 1},
                                                {"sensor", "parameterConfig.sensor", 2},
                                                {"temperature", "parameterConfig.overtemp", 4},
                                                {"current", "parameterConfig.overcurrent", 8},
                                                {"angle", "parameterConfig.angle", 16},
                                                {"overload", "parameterConfig.overload", 32}}};

using OnChange = std::function<void(std::int64_t)>;

// One parameter control in a card: a slider line, a list line or a bit-set editor.
class ParameterControl : public QWidget {
 public:
  using QWidget::QWidget;
  // Rewrites the control's label and value from the given state and strings; _applyBody calls it
  // for every control on each body update.
  virtual void apply(const models::ParameterState& state, const i18n::detail::Lookup& strings) = 0;
};

widgets::ElidedLabel* lineLabel(QWidget* parent, int width) {
  auto* label = new widgets::ElidedLabel(theme::textFont(14), theme::kMutedLabel, parent);
  label->setObjectName("parameter-label");
  // A fixed width keeps the controls of one card starting at the same x.
  label->setFixedWidth(width);
  return label;
}

// Label, servo slider over the declared range, and the stepper over the effective one.
class SliderLine final : public ParameterControl {
 public:
  SliderLine(const ControlEntry& entry, OnChange onChange, QWidget* parent)
      : ParameterControl(parent), _entry(entry), _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("parameter-") + entry.field);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _label = lineLabel(this, entry.labelWidth);
    row->addWidget(_label);
    // The slider and stepper start with empty props and show nothing until the first apply, which
    // the page constructor triggers through _applyBody.
    _slider = new widgets::ServoSlider({}, this);
    _slider->setObjectName(QStringLiteral("parameter-") + entry.field + "-slider");
    row->addWidget(_slider, 1);
    _stepper = new detail::StepperField({}, this);
    _stepper->setObjectName(QStringLiteral("parameter-") + entry.field + "-stepper");
    row->addWidget(_stepper);
  }

  void apply(const models::ParameterState& state, const i18n::detail::Lookup& strings) override {
    _label->setText(translated(strings, _entry.labelKey));
    const std::string_view field = _entry.field;
    // The angle limits bound each other: with maxAngleLimit 100 the minimum edits within [-32766,
    // 100], and with minAngleLimit 200 the maximum edits within [200, 32767].
    std::optional<std::int64_t> givenLower, givenUpper;
    if (field == "minAngleLimit") givenUpper = state.maxAngleLimit;
    if (field == "maxAngleLimit") givenLower = state.minAngleLimit;
    const auto range = detail::effectiveRange(_entry.lower, _entry.upper, givenLower, givenUpper);
    // The shown value is clamped, so neither widget shows a value outside the effective range even
    // if the state holds one.
    const std::int64_t shown = range.clamp(state.valueOf(field));
    // The slider keeps the declared range, so its track does not move when the other limit
    // changes; its callback rounds and clamps, so dragging the minimum to 150 while the maximum is
    // 100 sends 100, and a non-finite value is dropped.
    _slider->setProps({static_cast<double>(shown), static_cast<double>(_entry.lower), static_cast<double>(_entry.upper),
                       [this, range](double v) {
                         if (!std::isfinite(v)) return;
                         _onChange(range.clamp(static_cast<std::int64_t>(std::round(v))));
                       },
                       std::nullopt, 1, 1});
    // The stepper gets the effective range and the raw callback; it clamps by itself in _submit
    // and _step.
    _stepper->setProps({shown, range.lower, range.upper, QString::fromUtf8(_entry.unit), _onChange});
  }

 private:
  ControlEntry _entry;
  OnChange _onChange;
  widgets::ElidedLabel* _label;
  widgets::ServoSlider* _slider;
  detail::StepperField* _stepper;
};

// Label and a drop-down list whose option values are the decimal codes.
class ListLine final : public ParameterControl {
 public:
  ListLine(const ControlEntry& entry, OnChange onChange, QWidget* parent)
      : ParameterControl(parent), _entry(entry), _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("parameter-") + entry.field);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _label = lineLabel(this, entry.labelWidth);
    row->addWidget(_label);
    _list = new widgets::AppDropdown({}, this);
    _list->setObjectName(QStringLiteral("parameter-") + entry.field + "-list");
    _list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(_list, 1);
  }

  void apply(const models::ParameterState& state, const i18n::detail::Lookup& strings) override {
    _label->setText(translated(strings, _entry.labelKey));
    std::vector<widgets::DropdownOption> options;
    // Any list field other than baudrate gets the three mode options, so the table's two list
    // entries are the only ones handled.
    if (std::string_view(_entry.field) == "baudrate") {
      for (std::size_t i = 0; i < kBaudLabels.size(); ++i) options.push_back({kBaudLabels[i], QString::number(i)});
    } else {
      for (std::size_t i = 0; i < kModeKeys.size(); ++i) options.push_back({translated(strings, kModeKeys[i]), QString::number(i)});
    }
    widgets::AppDropdownProps props;
    props.options = std::move(options);
    props.value = QString::number(state.valueOf(_entry.field));
    props.onChanged = [this](const QString& value) {
      // The option values are decimal indices, so parsing recovers the code; text that is not a
      // whole number sends nothing.
      if (const auto v = detail::parseWholeInteger(value)) _onChange(*v);
    };
    _list->setProps(std::move(props));
  }

 private:
  ControlEntry _entry;
  OnChange _onChange;
  widgets::ElidedLabel* _label;
  widgets::AppDropdown* _list;
};

// A checkbox with its label; a tap anywhere on it toggles the bit.
class BitOptionTap final : public widgets::TapArea {
 public:
  BitOptionTap(const QString& key, std::function<void()> onTap, QWidget* parent)
      : TapArea(parent), _onTap(std::move(onTap)) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    auto* content = new QWidget(this);
    content->setObjectName(key + "-content");
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    box = new detail::ParamCheckbox(content);
    row->addWidget(box);
    label = new widgets::ElidedLabel(theme::textFont(14), Qt::white, content);
    label->setObjectName(key + "-label");
    row->addWidget(label, 1);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    // The content takes no pointer: the whole option is one tap target.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Left public so BitSetEditor::apply can set the check mark and the text directly.
  detail::ParamCheckbox* box;
  widgets::ElidedLabel* label;

 protected:
  void tapped() override { _onTap(); }

 private:
  std::function<void()> _onTap;
};

class BitSetEditor final : public ParameterControl {
 public:
  BitSetEditor(const std::string& group, const ControlEntry& entry, OnChange onChange, QWidget* parent)
      : ParameterControl(parent), _entry(entry), _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("parameter-") + entry.field);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    for (std::size_t i = 0; i < kBitOptions.size(); ++i) {
      const BitOption option = kBitOptions[i];
      const QString key = QString::fromStdString("parameter-" + group + "-" + option.name);
      // A tap sends the mask from the last apply with this bit flipped; e.g. a value of 5 (voltage
      // and temperature) becomes 4 when voltage is tapped.
      auto* tap = new BitOptionTap(key, [this, option] { _onChange(_value ^ option.bit); }, this);
      // Options fill a 3-column grid row by row; the outer columns align to their edges and the
      // middle column is centred.
      const int column = static_cast<int>(i % 3);
      const Qt::Alignment align = column == 0 ? Qt::AlignLeft : column == 1 ? Qt::AlignHCenter : Qt::AlignRight;
      grid->addWidget(tap, static_cast<int>(i / 3), column, align | Qt::AlignVCenter);
      _options.push_back(tap);
    }
    // Equal stretch splits the width evenly across the three columns.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  }

  void apply(const models::ParameterState& state, const i18n::detail::Lookup& strings) override {
    _value = state.valueOf(_entry.field);
    for (std::size_t i = 0; i < kBitOptions.size(); ++i) {
      _options[i]->box->setChecked((_value & kBitOptions[i].bit) != 0);
      _options[i]->label->setText(translated(strings, kBitOptions[i].labelKey));
    }
  }

 private:
  ControlEntry _entry;
  OnChange _onChange;
  std::int64_t _value = 0;
  std::vector<BitOptionTap*> _options;
};

}  // namespace

// Example: a 700 px wide area gives 2 columns, 980 or more gives 3, and less than 650 gives 1.
int parameterColumns(double width) { return width >= 980 ? 3 : width >= 650 ? 2 : 1; }

namespace detail {

// Accepts an optional sign followed by one or more ASCII digits and nothing else, so "+42" gives
// 42, while "", "-", " 4" and "4a" give nullopt.
std::optional<std::int64_t> parseWholeInteger(const QString& text) {
  const std::string s = text.toStdString();
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    // The check runs before the multiply so it cannot overflow; past the limit the magnitude stays
    // at the int64 maximum, and a leading '-' then gives minus that maximum.
    magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
  }
  return negative ? -magnitude : magnitude;
}

// Given bounds replace the declared ones. If the result is inverted it collapses to one value: a
// given upper below the lower becomes that lower, e.g. (-32766, 32767, none, -40000) gives
// [-32766, -32766]; otherwise the lower drops to the upper, e.g. a given lower of 40000 gives
// [32767, 32767].
EffectiveRange effectiveRange(std::int64_t lower, std::int64_t upper, std::optional<std::int64_t> givenLower,
                              std::optional<std::int64_t> givenUpper) {
  EffectiveRange r{givenLower.value_or(lower), givenUpper.value_or(upper)};
  if (r.lower > r.upper) {
    if (givenUpper) r.upper = r.lower;
    else r.lower = r.upper;
  }
  return r;
}

StepperField::StepperField(Props props, QWidget* parent) : QWidget(parent) {
  setFixedHeight(27);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 2, 0);
  row->setSpacing(0);
  _edit = new QLineEdit(this);
  _edit->setObjectName("parameter-stepper-edit");
  _edit->setAlignment(Qt::AlignCenter);
  _edit->setFrame(false);
  _edit->setFont(theme::textFont(13));
  _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  _edit->setStyleSheet("QLineEdit { background: transparent; color: white; border: none; }");
  // The text is set here because setProps rewrites it only when the value differs from the stored
  // props, which are still the defaults on this first call.
  _edit->setText(QString::number(props.value));
  // The frame shows the edit's focus, and the edit repaints only its own area when that changes.
  _edit->installEventFilter(this);
  row->addWidget(_edit, 1);
  _unit = new widgets::ElidedLabel(theme::textFont(11), theme::kSecondaryText, this);
  _unit->setObjectName("parameter-stepper-unit");
  row->addWidget(_unit);
  auto* chevrons = new QVBoxLayout;
  chevrons->setContentsMargins(2, 1, 0, 1);
  chevrons->setSpacing(0);
  // The chevrons step from the last props value, not from the edit's text.
  _up = new Chevron(0xF077, [this] { _step(1); }, this);
  _up->setObjectName("parameter-stepper-up");
  _down = new Chevron(0xF078, [this] { _step(-1); }, this);
  _down->setObjectName("parameter-stepper-down");
  for (QWidget* w : {_up, _down}) {
    w->setFixedSize(14, 12);
    chevrons->addWidget(w);
  }
  row->addLayout(chevrons);
  // Edits and Enter only: setText from a rebuild must never count as the user's input.
  connect(_edit, &QLineEdit::textEdited, this, [this](const QString& text) { _submit(text); });
  connect(_edit, &QLineEdit::returnPressed, this, [this] { _submit(_edit->text()); });
  setProps(std::move(props));
}

void StepperField::setProps(Props props) {
  const QString text = QString::number(props.value);
  // Text is replaced only when the value changed and reads differently, so a rebuild that brings
  // back the same value leaves the user's typing alone; typing 300 against an upper of 254 submits
  // 254, and the next props then show "254".
  if (props.value != _props.value && _edit->text() != text) _edit->setText(text);
  _props = std::move(props);
  _unit->setText(_props.unit);
  _unit->setVisible(!_props.unit.isEmpty());
  // The field is 88 px wide without a unit and 98 px with one.
  setFixedWidth(_props.unit.isEmpty() ? 88 : 98);
}

// Every keystroke submits at once; partial input such as "-" fails to parse and sends nothing, and
// parsed values are clamped to the props range.
void StepperField::_submit(const QString& text) {
  const auto parsed = parseWholeInteger(text);
  if (!parsed || !_props.onChange) return;
  _props.onChange(EffectiveRange{_props.lower, _props.upper}.clamp(*parsed));
}

void StepperField::_step(int delta) {
  // At a bound the clamp returns the same value, so the callback still fires but with no change,
  // e.g. 254 stepped up with an upper of 254 sends 254.
  if (_props.onChange) _props.onChange(EffectiveRange{_props.lower, _props.upper}.clamp(_props.value + delta));
}

bool StepperField::eventFilter(QObject* watched, QEvent* event) {
  // paintEvent reads the edit's focus, so the frame is repainted on each focus change; the event
  // still goes on unhandled.
  if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void StepperField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double pen = _edit->hasFocus() ? 2 : 1;
  p.setPen(QPen(_edit->hasFocus() ? theme::kAccent : theme::white(0.2), pen));
  p.setBrush(theme::white(0.06));
  // Insetting by half the pen keeps the 1 px or focused 2 px stroke inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 6, 6);
}

ParamCheckbox::ParamCheckbox(QWidget* parent) : QWidget(parent) {
  setObjectName("parameter-checkbox");
  setFixedSize(18, 18);
}

void ParamCheckbox::setChecked(bool checked) {
  if (checked == _checked) return;
  _checked = checked;
  update();
}

void ParamCheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (_checked) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kAccent);
    p.drawRoundedRect(box, 4, 4);
    p.setFont(theme::iconFont(0xF00C, 11));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, theme::iconText(0xF00C));
  } else {
    p.setPen(QPen(theme::white(0.4), 1.5));
    p.setBrush(Qt::NoBrush);
    // The unchecked outline is inset a further half pixel, which keeps its 1.5 px stroke inside
    // the widget.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

}  // namespace detail

// A section: its title and its cards, laid out by the page.
struct ParameterView::Section {
  // entry points into sectionTable; groups only refers to Group objects owned by
  // ParameterView::_groups.
  const SectionEntry* entry;
  SectionTitle* title;
  std::vector<Group*> groups;
};

// A group card: the title row with its buttons over the controls.
struct ParameterView::Group {
  // entry points into sectionTable; the widget pointers refer to children of the card's content.
  const GroupEntry* entry;
  widgets::AppCard* card;
  widgets::ElidedLabel* title;
  widgets::AppButton* read;
  widgets::AppButton* write;
  std::vector<ParameterControl*> controls;
};

ParameterView::ParameterView(state::AppStore& store, PageStorage& storage, QWidget* parent)
    : QWidget(parent), _store(store) {
  setObjectName("page-parameter-config");
  // _build must come first because keepScrollOffset needs _scroll; a saved offset is applied only
  // once the scroll range grows to hold it, which follows the content resize in _relayout.
  _build();
  keepScrollOffset(*_scroll, storage, kScrollKey);
  _headerView = std::make_unique<state::Selection<Header>>(
      store,
      [this] {
        return Header{&_store.strings(), _store.selectedServoId(), _store.parameterBusy(), _store.parameterAutoRead()};
      },
      [this](const Header& h) { _applyHeader(h); });
  _bodyView = std::make_unique<state::Selection<Body>>(
      store, [this] { return Body{&_store.strings(), _store.parameterState(), _store.parameterBusy()}; },
      [this](const Body& b) { _applyBody(b); });
  // The header and body are applied once here so the page shows filled-in values as soon as it is
  // built.
  _applyHeader(_headerView->value());
  _applyBody(_bodyView->value());
}

ParameterView::~ParameterView() = default;

void ParameterView::_build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  auto* trailing = new QWidget;
  trailing->setObjectName("parameter-header-controls");
  // The auto-read switch and both header buttons sit in a right-aligned flow that wraps when the
  // header is narrow.
  auto* flow = new widgets::FlowLayout(trailing, 12, 8, Qt::AlignRight);
  auto* autoRead = new QWidget(trailing);
  autoRead->setObjectName("parameter-auto-read");
  auto* autoRow = new QHBoxLayout(autoRead);
  autoRow->setContentsMargins(0, 0, 0, 0);
  autoRow->setSpacing(8);
  _autoReadCaption = new widgets::ElidedLabel(theme::textFont(14), Qt::white, autoRead);
  autoRow->addWidget(_autoReadCaption);
  _autoRead = new widgets::AppToggle(_autoReadProps(false), autoRead);
  _autoRead->setObjectName("parameter-auto-read-toggle");
  autoRow->addWidget(_autoRead);
  flow->addWidget(autoRead);
  const auto headerButton = [&](const char* name, std::function<void()> onPressed) {
    widgets::AppButtonProps props;
    props.compact = true;
    props.showIcon = false;
    props.style = widgets::AppButtonStyle::primary;
    props.onPressed = std::move(onPressed);
    auto* button = new widgets::AppButton(std::move(props), trailing);
    button->setObjectName(name);
    flow->addWidget(button);
    return button;
  };
  _readAll = headerButton("parameter-read-all", [this] { _store.readAllParams(); });
  _writeAll = headerButton("parameter-write-all", [this] { _store.writeAllParams(); });
  _header = new widgets::ServoPageHeader({}, trailing, true, this);
  column->addWidget(_header);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName("parameter-scroll");
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With resizing off, the content keeps the size _relayout gives it: the viewport width and the
  // computed height.
  _scroll->setWidgetResizable(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _content = new QWidget(_scroll);
  _content->setObjectName("parameter-body");
  _content->setAutoFillBackground(false);
  for (const SectionEntry& sectionEntry : sectionTable()) {
    // Each group becomes an AppCard whose inner widget stacks a title row with read and write
    // buttons above one line per control.
    auto section = std::make_unique<Section>(Section{&sectionEntry, new SectionTitle(_content), {}});
    for (const GroupEntry& groupEntry : sectionEntry.groups) {
      auto group = std::make_unique<Group>();
      group->entry = &groupEntry;
      auto* inner = new QWidget;
      auto* rows = new QVBoxLayout(inner);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(14);
      auto* top = new QHBoxLayout;
      top->setSpacing(8);
      group->title = new widgets::ElidedLabel(theme::textFont(16, 700), Qt::white, inner);
      group->title->setObjectName("parameter-card-title");
      top->addWidget(group->title, 1);
      // The id is copied into a std::string so that button lambdas and object names take it by
      // value.
      const std::string id = groupEntry.id;
      const auto cardButton = [&](const char* suffix, widgets::AppButtonStyle style, std::function<void()> onPressed) {
        widgets::AppButtonProps props;
        props.compact = true;
        props.showIcon = false;
        props.style = style;
        props.onPressed = std::move(onPressed);
        auto* button = new widgets::AppButton(std::move(props), inner);
        button->setObjectName(QString::fromStdString("parameter-" + id + suffix));
        top->addWidget(button);
        return button;
      };
      group->read = cardButton("-read", widgets::AppButtonStyle::secondary, [this, id] { _store.readParams(id); });
      group->write = cardButton("-write", widgets::AppButtonStyle::primary, [this, id] { _store.writeParams(id); });
      rows->addLayout(top);
      for (const ControlEntry& control : groupEntry.controls) {
        const std::string field = control.field;
        // Each control's edits reach _setField under its own field name.
        OnChange onChange = [this, field](std::int64_t v) { _setField(field, v); };
        ParameterControl* line = nullptr;
        if (control.kind == Kind::slider) line = new SliderLine(control, std::move(onChange), inner);
        else if (control.kind == Kind::list) line = new ListLine(control, std::move(onChange), inner);
        else line = new BitSetEditor(id, control, std::move(onChange), inner);
        rows->addWidget(line);
        group->controls.push_back(line);
      }
      group->card = new widgets::AppCard({}, 0, inner, _content);
      group->card->setObjectName(QString::fromStdString("parameter-card-" + id));
      // The raw pointer stays valid after the move below, because moving a unique_ptr does not
      // move the Group it owns.
      section->groups.push_back(group.get());
      _groups.push_back(std::move(group));
    }
    _sections.push_back(std::move(section));
  }
  _scroll->setWidget(_content);
  // Viewport resizes reach eventFilter, which reruns the manual layout.
  _scroll->viewport()->installEventFilter(this);
  column->addWidget(_scroll, 1);
}

widgets::AppToggleProps ParameterView::_autoReadProps(bool on) {
  widgets::AppToggleProps props;
  props.value = on;
  props.onChanged = [this](bool value) { _store.setParameterAutoRead(value); };
  return props;
}

// A linear search by group id; an unknown id returns nullptr.
widgets::AppCard* ParameterView::card(const std::string& group) const {
  for (const auto& g : _groups) {
    if (g->entry->id == group) return g->card;
  }
  return nullptr;
}

void ParameterView::_applyHeader(const Header& h) {
  // Called on every header update.
  _store.activateParameterConfig();
  const auto& strings = *h.strings;
  // With no servo selected, the title keeps its label and colon with an empty id.
  _header->setTitle(translated(strings, "common.servoId") + ": " +
                    (h.selectedServoId ? QString::number(*h.selectedServoId) : QString()));
  _autoReadCaption->setText(translated(strings, "parameterConfig.autoRead"));
  _autoRead->setProps(_autoReadProps(h.autoRead));
  for (auto [button, key] : {std::pair{_readAll, "parameterConfig.readAll"}, std::pair{_writeAll, "parameterConfig.writeAll"}}) {
    auto props = button->props();
    props.label = translated(strings, key);
    // The read-all and write-all buttons stay disabled while the store reports parameters busy.
    props.disabled = h.busy;
    button->setProps(std::move(props));
  }
  _header->updateGeometry();
}

void ParameterView::_applyBody(const Body& b) {
  const auto& strings = *b.strings;
  for (const auto& section : _sections) section->title->setText(translated(strings, section->entry->titleKey));
  for (const auto& group : _groups) {
    group->title->setText(translated(strings, group->entry->titleKey));
    for (auto [button, key] : {std::pair{group->read, "parameterConfig.read"}, std::pair{group->write, "common.write"}}) {
      auto props = button->props();
      props.label = translated(strings, key);
      props.disabled = b.busy;
      button->setProps(std::move(props));
    }
    // Controls are refreshed after their card's labels, on every body update, whether or not their
    // own values changed.
    for (auto* control : group->controls) control->apply(b.values, strings);
  }
  _relayout();
}

void ParameterView::_setField(std::string_view field, std::int64_t value) {
  const Field member = fieldMember(field);
  // A field with no matching member is dropped without touching the store.
  if (!member) return;
  _store.editParameterState().*member = value;
  _store.markDirty(std::string(field));
}

// Example: a 1000 px viewport leaves 984 px inside the side margins, which gives 3 columns of (984
// - 40) / 3 ≈ 314.67 px; the second card starts at 8 + 334.67, rounded to 343, and each card is
// 315 px wide.
void ParameterView::_relayout() {
  const int width = _scroll->viewport()->width();
  const int inner = std::max(0, width - 2 * kSide);
  const int n = parameterColumns(inner);
  const double cardW = std::max(0.0, (inner - kGap * (n - 1)) / static_cast<double>(n));
  int y = 0;
  for (const auto& section : _sections) {
    section->title->setGeometry(kSide, y, inner, SectionTitle::fullHeight());
    y += SectionTitle::fullHeight() + 16;
    const auto& groups = section->groups;
    // Groups are placed in chunks of n per row, so a section of 6 groups with 2 columns takes 3
    // rows.
    for (std::size_t row = 0; row * n < groups.size(); ++row) {
      const std::size_t end = std::min(groups.size(), (row + 1) * n);
      int rowH = 0;
      for (std::size_t i = row * n; i < end; ++i) {
        // A row is as tall as its tallest card's size hint or the largest table minHeight in it,
        // and every card in the row gets that height.
        rowH = std::max({rowH, groups[i]->entry->minHeight, groups[i]->card->sizeHint().height()});
      }
      for (std::size_t i = row * n; i < end; ++i) {
        const double x = kSide + (i - row * n) * (cardW + kGap);
        groups[i]->card->setGeometry(static_cast<int>(std::round(x)), y, static_cast<int>(std::round(cardW)), rowH);
      }
      y += rowH + kGap;
    }
    // After each section, y gains 10 px on top of the last row's 20 px gap; each title takes 40 px
    // plus 16 px of space below it.
    y += 10;
  }
  // The content takes the viewport width and the laid-out height plus a bottom margin, which sets
  // the scroll range.
  _content->resize(width, y + kSide);
}

bool ParameterView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _relayout();
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvantis::views
