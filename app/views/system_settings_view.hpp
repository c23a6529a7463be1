#pragma once
// The system settings page: system information with the runtime, the language, the chart's line width
// and smoothing, and the three update rates, over a Restore Defaults button. Sliders change the store's
// fields while dragged and commit once on release; each card rebuilds only when its own values change.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/observable.hpp"
#include "platform/async/event_loop.hpp"

class QScrollArea;

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class AppButton;
class AppCard;
class AppDropdown;
class AppToggle;
class ElidedLabel;
struct AppToggleProps;
}  // namespace corvantis::widgets

namespace corvantis::views {

class PageStorage;

// Two cards side by side in a body wider than 820 px, else one column.
bool settingsTwoColumns(int bodyWidth);
// "yyyy-MM-dd hh:mm:ss" of the build.
QString buildTimeText();
// The system the program runs on: "Windows 10", "Windows 11", or the distribution's name.
QString operatingSystemText();

namespace detail {

// Two decimals without trailing zeros (and without the point when nothing is left after it).
QString formatSettingsNumber(double value);
// "1h 2m 5s".
QString formatRuntime(std::int64_t seconds);

// A track and its value text. Pointer input snaps to the divisions and reports through onChanged;
// the release reports onChangeEnd once. While dragging it ignores the values it is given.
class SettingsSliderField final : public QWidget {
 public:
  struct Props {
    double value = 0;
    double min = 0;
    double max = 1;
    int divisions = 0;
    std::function<QString(double)> format;
    std::function<void(double)> onChanged;
    std::function<void(double)> onChangeEnd;
  };
  explicit SettingsSliderField(Props props, QWidget* parent = nullptr);
  void setProps(Props props);

  double shownValue() const { return _shown; }
  bool dragging() const { return _dragging; }
  bool hovered() const { return _hovered; }
  QWidget* track() const { return _track; }
  QString valueText() const;
  // The value a pointer at `x` on the track gives, or none while the track has no width.
  std::optional<double> valueAt(double x) const;

 private:
  friend class SettingsSliderTrack;
  void _updateFromDx(double x, bool dragging);
  void _release(double x);
  void _setHover(bool hovered);
  void _refresh();

  Props _props;
  double _shown = 0;
  bool _dragging = false;
  bool _hovered = false;
  bool _moved = false;
  double _pressX = 0;
  QWidget* _track;
  widgets::ElidedLabel* _text;
};

}  // namespace detail

class SystemSettingsView final : public QWidget {
 public:
  SystemSettingsView(state::AppStore& store, PageStorage& storage, QWidget* parent = nullptr);
  ~SystemSettingsView() override;

  struct InterfaceSettings {
    const i18n::detail::Lookup* strings = nullptr;
    std::string locale;
    bool operator==(const InterfaceSettings&) const = default;
  };
  struct ChartSettings {
    const i18n::detail::Lookup* strings = nullptr;
    double lineWidth = 0;
    bool smoothing = false;
    double smoothingFactor = 0;
    bool operator==(const ChartSettings&) const = default;
  };
  struct DataSettings {
    const i18n::detail::Lookup* strings = nullptr;
    std::int64_t servoManagementFreq = 0;
    std::int64_t servoDebugFreq = 0;
    std::int64_t dataUpdateFreq = 0;
    bool operator==(const DataSettings&) const = default;
  };

  QScrollArea* scrollArea() const { return _scroll; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A line of a card: the label of `labelKey` and `control`, which fills the rest or sits at the end.
  QWidget* _line(QWidget* parent, const char* labelKey, QWidget* control, bool atEnd);
  void _applyStrings();
  void _applyRuntime();
  void _applyInterface(const InterfaceSettings& s);
  void _applyChart(const ChartSettings& s);
  void _applyData(const DataSettings& s);
  void _relayout();
  widgets::AppToggleProps _smoothingProps(bool on);
  // A store rate: what the slider reads and what a drag assigns.
  struct RateField {
    const std::int64_t& (state::AppStore::*get)() const;
    void (state::AppStore::*set)(std::int64_t);
  };
  detail::SettingsSliderField::Props _rateProps(std::int64_t value, double min, double max, int divisions,
                                                RateField field);

  state::AppStore& _store;
  widgets::AppButton* _restore;
  QScrollArea* _scroll;
  QWidget* _content;
  widgets::AppCard* _systemCard;
  widgets::AppCard* _interfaceCard;
  widgets::AppCard* _chartCard;
  widgets::AppCard* _dataCard;
  std::vector<std::pair<widgets::ElidedLabel*, const char*>> _labels;
  widgets::ElidedLabel* _runtime;
  widgets::AppDropdown* _language;
  detail::SettingsSliderField* _lineWidth;
  widgets::AppToggle* _smoothing;
  QWidget* _factorLine;
  detail::SettingsSliderField* _factor;
  detail::SettingsSliderField* _managementFreq;
  detail::SettingsSliderField* _debugFreq;
  detail::SettingsSliderField* _updateFreq;
  std::unique_ptr<state::Selection<const i18n::detail::Lookup*>> _strings;
  std::unique_ptr<state::Selection<std::int64_t>> _runtimeView;
  std::unique_ptr<state::Selection<InterfaceSettings>> _interfaceView;
  std::unique_ptr<state::Selection<ChartSettings>> _chartView;
  std::unique_ptr<state::Selection<DataSettings>> _dataView;
  // The store's seconds counter advances without a notification: the card re-reads it every second.
  async::Timer _runtimeTimer;
};

}  // namespace corvantis::views
