#pragma once
// The live monitor and command desk of the selected servo: header with the collection state, the
// real-time chart with its legend and time per division, and the command, sweep, step and feedback
// panels. Every value is read from the store; every control calls a store operation. While shown it
// keeps the live-data session running (ensureDebugRunning after the frame of every change).

#include <QLineEdit>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/realtime_sample.hpp"
#include "app/state/observable.hpp"
#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

class QLabel;

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
class AppStoreChartView;
}  // namespace corvantis::state
namespace corvantis::chart::paint {
class RealtimeChart;
}
namespace corvantis::widgets {
class AppButton;
class AppDropdown;
class AppToggle;
class ServoPageHeader;
class ServoSlider;
struct ServoSliderProps;
}  // namespace corvantis::widgets

namespace corvantis::views {

// The text key of a feedback status text; none when no test holds.
std::optional<std::string_view> feedbackStatusTextKey(std::string_view status);
// What the status chip reads: the key's translation (an unknown error keeps its trailing hex code), or
// the status text itself when it maps to no key.
std::string feedbackStatusShown(const i18n::detail::Lookup& strings, std::string_view status);

// A whole number the user types: the entire text in decimal, else none.
std::optional<std::int64_t> parseWholeNumber(const QString& text);

// Minus, the number box and plus. Shows the value it is given; reports the user's numbers.
class StepperField final : public QWidget {
 public:
  StepperField(std::int64_t value, std::function<void(std::int64_t)> onChange, std::function<void()> onSubmit,
               QWidget* parent = nullptr);
  // A new value different from the last one replaces the text unless the text already reads it.
  void setValue(std::int64_t value);
  std::int64_t value() const { return _value; }
  QLineEdit* edit() const { return _edit; }
  QWidget* minus() const { return _minus; }
  QWidget* plus() const { return _plus; }

 private:
  std::int64_t _value;
  std::function<void(std::int64_t)> _onChange;
  std::function<void()> _onSubmit;
  QLineEdit* _edit;
  QWidget* _minus;
  QWidget* _plus;
};

// A filled command button in its colour (80 x 33, the sweep buttons 74 x 64); disabled it is dimmed
// and ignores the pointer.
class OperationButton final : public widgets::TapArea {
 public:
  OperationButton(QColor colour, QSize size, std::function<void()> onTap, QWidget* parent = nullptr);
  void setLabel(QString label);
  void setColour(QColor colour);
  QColor colour() const { return _colour; }
  void setEnabledLook(bool enabled);
  bool enabledLook() const { return _enabled; }
  QString label() const { return _label; }
  double scale() const { return _scale.value(); }

 protected:
  void tapped() override;
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _colour;
  std::function<void()> _onTap;
  QString _label;
  bool _enabled = true;
  widgets::AnimatedValue _scale;
};

// The text of the feedback's status on a green (normal) or red chip.
class StatusChip final : public QWidget {
 public:
  explicit StatusChip(QWidget* parent = nullptr);
  void setStatus(QString text, bool normal);
  QString text() const { return _text; }
  bool normal() const { return _normal; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  bool _normal = false;
};

class RealtimeView final : public QWidget {
 public:
  explicit RealtimeView(state::AppStore& store, QWidget* parent = nullptr);
  ~RealtimeView() override;

  // What the whole page depends on: a change rebuilds the page and restarts live data if needed.
  struct PageValues {
    const i18n::detail::Lookup* strings = nullptr;
    std::optional<std::int64_t> selectedServoId;
    bool debugRunning = false;
    double chartWindowSeconds = 0;
    std::string currentYAxisSeries;
    std::string xDivValue;
    std::array<bool, 6> legend{};
    bool operator==(const PageValues&) const = default;
  };
  struct CommandValues {
    double acceleration = 0, controlSpeed = 0, runTime = 0;
    std::string mode;
    bool torque = false;
    bool operator==(const CommandValues&) const = default;
  };
  struct SweepValues {
    bool scanActive = false, stepActive = false;
    double scanStart = 0, scanEnd = 0, scanDelay = 0;
    double stepStart = 0, stepEnd = 0, stepCount = 0, stepDelay = 0;
    bool operator==(const SweepValues&) const = default;
  };

  chart::paint::RealtimeChart* chart() const { return _chart; }
  // How often the page asked the store to keep live data running.
  std::int64_t ensureCalls() const { return _ensureCalls; }

 private:
  PageValues _readPage() const;
  CommandValues _readCommand() const;
  SweepValues _readSweep() const;
  void _applyPage(const PageValues& v);
  void _applyCommand(const CommandValues& v);
  void _applySweep(const SweepValues& v);
  void _applyFeedback(const models::RealtimeFeedback& feedback);
  void _scheduleEnsureDebugRunning();
  QWidget* _buildChartCard();
  QWidget* _buildCommandPanel();
  QWidget* _buildSweepPanel();
  QWidget* _buildStepPanel();
  QWidget* _buildFeedbackPanel();
  QString _tr(const char* key) const;
  widgets::ServoSliderProps _sliderProps(double value);
  QWidget* _panel(const char* titleKey, const char* name, QWidget* body);
  QWidget* _cell(QWidget* parent, const char* key, StepperField* field);
  StepperField* _sweepField(const char* name, void (state::AppStore::*set)(double));

  state::AppStore& _store;
  std::unique_ptr<state::AppStoreChartView> _chartView;
  std::int64_t _ensureCalls = 0;

  widgets::ServoPageHeader* _header = nullptr;
  widgets::AppButton* _clear = nullptr;
  QLabel* _chipDot = nullptr;
  QLabel* _chipText = nullptr;
  chart::paint::RealtimeChart* _chart = nullptr;
  std::array<widgets::AppToggle*, 6> _legendSwitches{};
  std::array<QWidget*, 6> _legendLabels{};
  QLabel* _xDivCaption = nullptr;
  widgets::AppDropdown* _xDiv = nullptr;
  std::vector<QLabel*> _titles;  // panel titles with their keys as the "key" property
  std::vector<QLabel*> _cellLabels;

  std::array<widgets::TapArea*, 3> _modes{};
  widgets::AppToggle* _torque = nullptr;
  QLabel* _torqueLabel = nullptr;
  widgets::ServoSlider* _slider = nullptr;
  StepperField* _acceleration = nullptr;
  StepperField* _speed = nullptr;
  StepperField* _target = nullptr;
  StepperField* _time = nullptr;
  OperationButton* _setMiddle = nullptr;
  OperationButton* _action = nullptr;
  OperationButton* _apply = nullptr;

  StepperField* _scanStart = nullptr;
  StepperField* _scanDelay = nullptr;
  StepperField* _scanEnd = nullptr;
  OperationButton* _scanButton = nullptr;
  StepperField* _stepStart = nullptr;
  StepperField* _stepCount = nullptr;
  StepperField* _stepEnd = nullptr;
  StepperField* _stepDelay = nullptr;
  OperationButton* _stepButton = nullptr;

  std::array<QLabel*, 8> _feedbackValues{};
  StatusChip* _statusChip = nullptr;

  std::unique_ptr<state::Selection<PageValues>> _page;
  std::unique_ptr<state::Selection<CommandValues>> _command;
  std::unique_ptr<state::Selection<double>> _sliderValue;
  std::unique_ptr<state::Selection<std::int64_t>> _targetValue;
  std::unique_ptr<state::Selection<SweepValues>> _sweep;
  state::Subscription _feedback;
};

}  // namespace corvantis::views
