/*
 * Builds the system settings page: four cards (system information, interface, chart, update rates)
 * placed by hand in one or two columns inside a scroll area, and the slider field used for line
 * width, smoothing factor and the three rates. Each card's widgets are refilled from a store
 * Selection whose value bundles that card's fields with the strings pointer, so a language change
 * also rebuilds option names. Sliders write store fields during a drag through onChanged and
 * commit on release through onChangeEnd. The slider is split into a track widget that paints and
 * takes pointer input, and the field that owns the value, hover and drag state and reports them.
 */
#include "app/views/system_settings_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/views/page_storage.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_card.hpp"
#include "app/widgets/app_dropdown.hpp"
#include "app/widgets/app_toggle.hpp"
#include "app/widgets/elided_label.hpp"

namespace corvantis::views {

namespace {

// The key under which keepScrollOffset keeps this page's scroll offset in the page storage.
constexpr const char* kScrollKey = "settings-scroll";
// kGap separates cards both across and down, kSide is the margin around the whole grid, and
// kLabelWidth fixes every label so the controls of all lines start at the same x.
constexpr int kGap = 20;
constexpr int kSide = 8;
constexpr int kLabelWidth = 150;
// Room left at each end of the track, equal to the thumb's 9 px radius, so the thumb at min or max
// stays inside the widget.
constexpr double kInset = 9;
constexpr double kEpsilon = 1e-9;

// lo > hi can come from a caller: no std::clamp (undefined then); the lower bound wins.
double clampTo(double x, double lo, double hi) { return std::max(std::min(x, hi), lo); }

// Rounds to a whole number before printing: 2.5 gives "3Hz", since std::round rounds halves away
// from zero.
QString hertz(double v) { return QString::number(static_cast<long long>(std::round(v))) + "Hz"; }

}  // namespace

// The test is strict: a body of exactly 820 px still gets one column.
bool settingsTwoColumns(int bodyWidth) { return bodyWidth > 820; }

namespace detail {

// The fixed two decimals always put a point before the trailing zeros, so only fraction zeros go:
// 2.50 gives "2.5", 10.00 gives "10", and the zeros of "10" itself are never matched.
QString formatSettingsNumber(double value) {
  const std::string fixed = QString::number(value, 'f', 2).toStdString();
  static const std::regex trailingZeros(R"(\.?0+$)");
  return QString::fromStdString(std::regex_replace(fixed, trailingZeros, "", std::regex_constants::format_first_only));
}

QString formatRuntime(std::int64_t s) {
  // Hours are not folded into days: 90000 s gives "25h 0m 0s".
  return QStringLiteral("%1h %2m %3s").arg(s / 3600).arg((s % 3600) / 60).arg(s % 60);
}

// The track: drawing and pointer input, reported to its field.
class SettingsSliderTrack final : public QWidget {
 public:
  // The fixed 28 px height holds the thumb at its largest halo: 2 × (9 + 4) = 26 px.
  explicit SettingsSliderTrack(SettingsSliderField& field) : QWidget(&field), _field(field) {
    setObjectName("settings-slider-track");
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  // Hover changes go to the field, which also ends the drag look when the pointer leaves.
  void enterEvent(QEnterEvent*) override { _field._setHover(true); }
  void leaveEvent(QEvent*) override { _field._setHover(false); }
  // Every button is accepted so the press does not reach the parent, but only the left one acts:
  // it jumps the value to the pointer at once, and clears _moved so the release can tell a click
  // from a drag.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    _pressed = true;
    _field._moved = false;
    _field._pressX = event->position().x();
    _field._updateFromDx(event->position().x(), true);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    event->accept();
    if (!_pressed) return;
    // Jitter below the platform's drag distance leaves the pressed value alone; once crossed,
    // _moved stays true for the rest of the press.
    if (std::abs(event->position().x() - _field._pressX) >= QApplication::startDragDistance()) _field._moved = true;
    if (_field._moved) _field._updateFromDx(event->position().x(), true);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Only a left release that ends a press this track started completes it.
    if (event->button() != Qt::LeftButton || !_pressed) return;
    _pressed = false;
    _field._release(event->position().x());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& props = _field._props;
    const double usable = std::max(1.0, width() - 2 * kInset);
    // With min 1, max 8 and a shown 4.5, f is 0.5 and the thumb sits halfway along the usable
    // width; an empty or inverted range draws it at the start.
    const double f = props.max > props.min ? clampTo((_field._shown - props.min) / (props.max - props.min), 0, 1) : 0;
    const double glow = _field._dragging ? 1 : _field._hovered ? 0.7 : 0;
    const double cy = height() / 2.0;
    const QRectF track(kInset, cy - 3, usable, 6);
    if (glow > 0) {
      p.setPen(Qt::NoPen);
      QColor halo = theme::kAccent;
      halo.setAlphaF(static_cast<float>(0.25 * glow));
      p.setBrush(halo);
      p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 5, 5);
      // The halo radius grows with glow: 13 px while dragging, 11.8 px on hover.
      p.drawEllipse(QPointF(kInset + f * usable, cy), 9 + 4 * glow, 9 + 4 * glow);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(theme::white(0.2));
    p.drawRoundedRect(track, 3, 3);
    p.setBrush(theme::kAccent);
    p.drawRoundedRect(QRectF(kInset, cy - 3, f * usable, 6), 3, 3);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(kInset + f * usable, cy), 9, 9);
  }

 private:
  SettingsSliderField& _field;
  bool _pressed = false;
};

// The track takes all spare width; the value text keeps a fixed 60 px on the right. The initial
// shown value is clamped into the range.
SettingsSliderField::SettingsSliderField(Props props, QWidget* parent) : QWidget(parent) {
  setObjectName("settings-slider");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  _track = new SettingsSliderTrack(*this);
  row->addWidget(_track, 1);
  _text = new widgets::ElidedLabel(theme::textFont(14), Qt::white, this, Qt::AlignRight);
  _text->setObjectName("settings-slider-value");
  _text->setFixedWidth(60);
  row->addWidget(_text);
  _props = props;
  _shown = clampTo(props.value, props.min, props.max);
  _refresh();
}

void SettingsSliderField::setProps(Props props) {
  // Props with unchanged value, min and max leave the shown value as it is, so the format and
  // callbacks can be swapped without moving the thumb.
  const bool moved = props.value != _props.value || props.min != _props.min || props.max != _props.max;
  _props = std::move(props);
  if (!_dragging && moved) _shown = clampTo(_props.value, _props.min, _props.max);
  _refresh();
}

QString SettingsSliderField::valueText() const { return _props.format ? _props.format(_shown) : QString(); }

// With a track 118 px wide (usable 100), x = 59, min 1, max 10 and 9 divisions: v = 1 + 0.5 × 9 =
// 5.5, the step is 1, round(4.5) = 5, giving 6.
std::optional<double> SettingsSliderField::valueAt(double x) const {
  const double w = _track->width();
  if (!(w > 0)) return std::nullopt;
  const double usable = std::max(1.0, w - 2 * kInset);
  // A track narrower than both insets puts every pointer at its start.
  const double at = clampTo(x, kInset, std::max(kInset, w - kInset));
  const double span = _props.max - _props.min;
  double v = _props.min + (at - kInset) / usable * span;
  // Zero divisions means the value is not snapped.
  if (_props.divisions > 0) {
    const double step = span / _props.divisions;
    // A zero step comes from min equal to max; snapping is skipped rather than dividing by it.
    if (step != 0) v = _props.min + std::round((v - _props.min) / step) * step;
  }
  // The last clamp keeps a snapped value inside the range against rounding, with the lower bound
  // winning for an inverted range.
  return clampTo(v, _props.min, _props.max);
}

void SettingsSliderField::_updateFromDx(double x, bool dragging) {
  const auto v = valueAt(x);
  if (!v) return;
  // Nothing is reported when the value is unchanged within kEpsilon and the drag state is the
  // same, so onChanged fires only on a real change.
  if (std::abs(*v - _shown) <= kEpsilon && _dragging == dragging) return;
  _shown = *v;
  _dragging = dragging;
  _refresh();
  // The field is refreshed before the callback, so it already shows the new value when the store
  // reacts.
  if (_props.onChanged) _props.onChanged(*v);
}

void SettingsSliderField::_release(double x) {
  // After a drag the values were already reported and only the drag look ends; a click without
  // movement takes its value from the release point, reported as not dragging.
  if (_moved) {
    _dragging = false;
    _refresh();
  } else {
    _updateFromDx(x, false);
    if (_dragging) {  // an unlaid track took no input
      _dragging = false;
      _refresh();
    }
  }
  // onChangeEnd runs once per completed press, even when the value did not change.
  if (_props.onChangeEnd) _props.onChangeEnd(_shown);
}

void SettingsSliderField::_setHover(bool hovered) {
  // Returns early unless the hover state changes or the pointer leaves during a drag.
  if (hovered == _hovered && (hovered || !_dragging)) return;
  _hovered = hovered;
  // Leaving drops the drag look; the track's press stays active, so a later move sets dragging
  // again.
  if (!hovered) _dragging = false;
  _refresh();
}

// Only the text and a repaint; the layout is left alone.
void SettingsSliderField::_refresh() {
  _text->setText(valueText());
  _track->update();
}

}  // namespace detail

// Widgets are built first, then the Selections, then every apply runs once so the page is filled
// before any store change arrives.
SystemSettingsView::SystemSettingsView(state::AppStore& store, PageStorage& storage, QWidget* parent)
    : QWidget(parent), _store(store) {
  setObjectName("page-system-settings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  widgets::AppButtonProps restore;
  restore.icon = 0xF0E2;
  restore.style = widgets::AppButtonStyle::secondary;
  restore.onPressed = [this] { _store.restoreDefaults(); };
  _restore = new widgets::AppButton(std::move(restore), this);
  _restore->setObjectName("settings-restore-defaults");
  top->addWidget(_restore);
  column->addLayout(top);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName("settings-scroll");
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content's size comes from _relayout, not from the scroll area.
  _scroll->setWidgetResizable(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _content = new QWidget(_scroll);
  _content->setObjectName("settings-body");
  _content->setAutoFillBackground(false);

  const auto cardBody = [] {
    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    return body;
  };
  const auto valueLabel = [](QWidget* parent, const QString& text) {
    auto* l = new widgets::ElidedLabel(theme::textFont(14), Qt::white, parent, Qt::AlignRight);
    l->setText(text);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return l;
  };

  // System information
  QWidget* system = cardBody();
  _line(system, "settings.appVersion", valueLabel(system, "v0.2.0"), false);
  _line(system, "settings.buildTime", valueLabel(system, buildTimeText()), false);
  _line(system, "settings.os", valueLabel(system, operatingSystemText()), false);
  // Left empty here; _applyRuntime fills it.
  _runtime = valueLabel(system, {});
  _runtime->setObjectName("settings-runtime");
  _line(system, "settings.runtime", _runtime, false);
  _systemCard = new widgets::AppCard({}, 0xF05A, system, _content);
  _systemCard->setObjectName("settings-card-system");

  // Interface
  QWidget* ui = cardBody();
  widgets::AppDropdownProps language;
  language.width = 160;
  _language = new widgets::AppDropdown(std::move(language), ui);
  _language->setObjectName("settings-language");
  _line(ui, "settings.language", _language, true);
  _interfaceCard = new widgets::AppCard({}, 0xF53F, ui, _content);
  _interfaceCard->setObjectName("settings-card-interface");

  // Chart display
  QWidget* chart = cardBody();
  // Sliders start with default Props; their real ranges and callbacks come from _applyChart and
  // _applyData.
  _lineWidth = new detail::SettingsSliderField({}, chart);
  _lineWidth->setObjectName("settings-line-width");
  _line(chart, "settings.lineWidth", _lineWidth, false);
  _smoothing = new widgets::AppToggle(_smoothingProps(false), chart);
  _smoothing->setObjectName("settings-smoothing");
  _line(chart, "settings.dataSmoothing", _smoothing, true);
  _factor = new detail::SettingsSliderField({}, chart);
  _factor->setObjectName("settings-smoothing-factor");
  // The whole line is kept so the factor label hides together with its slider when smoothing is
  // off.
  _factorLine = _line(chart, "settings.smoothingFactor", _factor, false);
  _chartCard = new widgets::AppCard({}, 0xF201, chart, _content);
  _chartCard->setObjectName("settings-card-chart");

  // Update rates
  QWidget* data = cardBody();
  _managementFreq = new detail::SettingsSliderField({}, data);
  _managementFreq->setObjectName("settings-servo-management-freq");
  _line(data, "settings.servoManagementFreq", _managementFreq, false);
  _debugFreq = new detail::SettingsSliderField({}, data);
  _debugFreq->setObjectName("settings-servo-debug-freq");
  _line(data, "settings.servoDebugFreq", _debugFreq, false);
  _updateFreq = new detail::SettingsSliderField({}, data);
  _updateFreq->setObjectName("settings-data-update-freq");
  _line(data, "settings.parameterConfigFreq", _updateFreq, false);
  _dataCard = new widgets::AppCard({}, 0xF021, data, _content);
  _dataCard->setObjectName("settings-card-data");

  _scroll->setWidget(_content);
  // The viewport's resize events drive _relayout through eventFilter.
  _scroll->viewport()->installEventFilter(this);
  column->addWidget(_scroll, 1);
  keepScrollOffset(*_scroll, storage, kScrollKey);

  // The selected value is the Lookup pointer, so a new language swaps the pointer and relabels the
  // page.
  _strings = std::make_unique<state::Selection<const i18n::detail::Lookup*>>(
      store, [this] { return &_store.strings(); }, [this](auto&) { _applyStrings(); });
  _runtimeView = std::make_unique<state::Selection<std::int64_t>>(
      store, [this] { return _store.runtimeSeconds(); }, [this](auto&) { _applyRuntime(); });
  _interfaceView = std::make_unique<state::Selection<InterfaceSettings>>(
      store, [this] { return InterfaceSettings{&_store.strings(), _store.locale()}; },
      [this](const InterfaceSettings& s) { _applyInterface(s); });
  _chartView = std::make_unique<state::Selection<ChartSettings>>(
      store,
      [this] { return ChartSettings{&_store.strings(), _store.lineWidth(), _store.smoothing(), _store.smoothingFactor()}; },
      [this](const ChartSettings& s) { _applyChart(s); });
  _dataView = std::make_unique<state::Selection<DataSettings>>(
      store,
      [this] {
        return DataSettings{&_store.strings(), _store.servoManagementFreq(), _store.servoDebugFreq(),
                            _store.dataUpdateFreq()};
      },
      [this](const DataSettings& s) { _applyData(s); });
  // The timer handle is held in a member for the page's lifetime.
  _runtimeTimer = async::EventLoop::current().setInterval(std::chrono::seconds(1), [this] { _applyRuntime(); });
  _applyStrings();
  _applyRuntime();
  _applyInterface(_interfaceView->value());
  _applyChart(_chartView->value());
  _applyData(_dataView->value());
}

SystemSettingsView::~SystemSettingsView() = default;

// The label is fixed at kLabelWidth; with atEnd a stretch pushes the control to the right at its
// own size, otherwise the control stretches over the rest. The key pointer is stored for
// _applyStrings, so it must outlive the page; string literals are passed.
QWidget* SystemSettingsView::_line(QWidget* parent, const char* labelKey, QWidget* control, bool atEnd) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* label = new widgets::ElidedLabel(theme::textFont(14), theme::kMutedLabel, line);
  label->setFixedWidth(kLabelWidth);
  row->addWidget(label);
  if (atEnd) row->addStretch(1);
  control->setParent(line);
  row->addWidget(control, atEnd ? 0 : 1);
  parent->layout()->addWidget(line);
  _labels.emplace_back(label, labelKey);
  return line;
}

widgets::AppToggleProps SystemSettingsView::_smoothingProps(bool on) {
  widgets::AppToggleProps props;
  props.value = on;
  // A value equal to the store's is ignored, so re-applied props cause no write; a real change
  // commits at once since a toggle has no drag.
  props.onChanged = [this](bool value) {
    if (value == _store.smoothing()) return;
    _store.setSmoothing(value);
    _store.commit();
  };
  return props;
}

void SystemSettingsView::_applyStrings() {
  const auto text = [this](const char* key) { return QString::fromStdString(_store.tr(key)); };
  for (auto [label, key] : _labels) label->setText(text(key));
  auto restore = _restore->props();
  restore.label = text("settings.restoreDefaults");
  _restore->setProps(std::move(restore));
  _systemCard->setTitle(text("settings.systemInfo"), 0xF05A);
  _interfaceCard->setTitle(text("settings.interfaceSettings"), 0xF53F);
  _chartCard->setTitle(text("settings.chartOptimization"), 0xF201);
  _dataCard->setTitle(text("settings.dataManagement"), 0xF021);
  // New texts can change the cards' size hints and so their heights.
  _relayout();
}

void SystemSettingsView::_applyRuntime() { _runtime->setText(detail::formatRuntime(_store.runtimeSeconds())); }

void SystemSettingsView::_applyInterface(const InterfaceSettings& s) {
  widgets::AppDropdownProps props = _language->props();
  props.options = {{QString::fromStdString(s.strings->tr("settings.languageZhCN")), "zh-CN"},
                   {QString::fromStdString(s.strings->tr("settings.languageEnUS")), "en-US"}};
  props.value = QString::fromStdString(s.locale);
  // Choosing the locale already selected does nothing.
  props.onChanged = [this](const QString& value) {
    if (value.toStdString() != _interfaceView->value().locale) _store.setLocale(value.toStdString());
  };
  _language->setProps(std::move(props));
}

void SystemSettingsView::_applyChart(const ChartSettings& s) {
  // Line width spans 1 to 8 in 70 steps of 0.1: a pointer value of 3.47 snaps to 3.5 and shows
  // "3.5px".
  _lineWidth->setProps({s.lineWidth, 1, 8, 70, [](double v) { return detail::formatSettingsNumber(v) + "px"; },
                        [this](double v) {
                          if (std::abs(v - _store.lineWidth()) > kEpsilon) _store.setLineWidth(v);
                        },
                        [this](double) { _store.commit(); }});
  _smoothing->setProps(_smoothingProps(s.smoothing));
  // Hiding the factor line changes the chart card's height, hence the relayout below.
  _factorLine->setVisible(s.smoothing);
  // The smoothing factor spans 0.01 to 1 in 99 steps of 0.01.
  _factor->setProps({s.smoothingFactor, 0.01, 1, 99, [](double v) { return detail::formatSettingsNumber(v); },
                     [this](double v) {
                       if (std::abs(v - _store.smoothingFactor()) > kEpsilon) _store.setSmoothingFactor(v);
                     },
                     [this](double) { _store.commit(); }});
  _relayout();
}

detail::SettingsSliderField::Props SystemSettingsView::_rateProps(std::int64_t value, double min, double max,
                                                                   int divisions, RateField field) {
  detail::SettingsSliderField::Props props{static_cast<double>(value), min, max, divisions, hertz, {}, {}};
  // The store holds whole numbers, so the value is rounded and written only when that number
  // differs; a drag within one step writes nothing. The store is captured by reference rather than
  // through this.
  props.onChanged = [&store = _store, field](double v) {
    const auto n = static_cast<std::int64_t>(std::round(v));
    if (n != (store.*field.get)()) (store.*field.set)(n);
  };
  props.onChangeEnd = [this](double) { _store.commit(); };
  return props;
}

void SystemSettingsView::_applyData(const DataSettings& s) {
  using state::AppStore;
  // Each range has one division per hertz: 1 to 10 in 9, 1 to 100 in 99, 0 to 20 in 20.
  _managementFreq->setProps(
      _rateProps(s.servoManagementFreq, 1, 10, 9, {&AppStore::servoManagementFreq, &AppStore::setServoManagementFreq}));
  _debugFreq->setProps(_rateProps(s.servoDebugFreq, 1, 100, 99, {&AppStore::servoDebugFreq, &AppStore::setServoDebugFreq}));
  _updateFreq->setProps(_rateProps(s.dataUpdateFreq, 0, 20, 20, {&AppStore::dataUpdateFreq, &AppStore::setDataUpdateFreq}));
}

// Cards are placed in rows of two. With a 1000 px viewport: inner = 984, two columns, each card
// 482 px wide, the right one at x = 510, and the row as tall as its taller card; in one column
// each card is stacked at its own height.
void SystemSettingsView::_relayout() {
  const int width = _scroll->viewport()->width();
  const int inner = std::max(0, width - 2 * kSide);
  const bool twoColumns = settingsTwoColumns(width);
  int y = kSide;
  const std::array<std::array<widgets::AppCard*, 2>, 2> pairs{{{_systemCard, _interfaceCard}, {_chartCard, _dataCard}}};
  for (const auto& pair : pairs) {
    if (twoColumns) {
      const int w = (inner - kGap) / 2;
      const int h = std::max(pair[0]->sizeHint().height(), pair[1]->sizeHint().height());
      pair[0]->setGeometry(kSide, y, w, h);
      pair[1]->setGeometry(kSide + w + kGap, y, inner - w - kGap, h);
      y += h + kGap;
    } else {
      for (auto* card : pair) {
        const int h = card->sizeHint().height();
        card->setGeometry(kSide, y, inner, h);
        y += h + kGap;
      }
    }
  }
  // The last gap is swapped for the bottom margin; the content keeps the viewport's width, so only
  // vertical scrolling occurs.
  _content->resize(width, y - kGap + kSide);
}

bool SystemSettingsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _relayout();
  // The base filter's result is returned, so the resize still reaches the viewport.
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvantis::views
