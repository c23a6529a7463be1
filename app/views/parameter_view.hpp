#pragma once
// The parameter page: the selected servo's parameter registers in three sections of group cards, each
// card with its own read and write buttons. The values edited are the store's ParameterState; every
// change of a control assigns its field and marks it dirty, and only the write buttons reach the servo.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/parameter.hpp"
#include "app/state/observable.hpp"

class QLineEdit;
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
class AppToggle;
struct AppToggleProps;
class ElidedLabel;
class ServoPageHeader;
}  // namespace corvantis::widgets

namespace corvantis::views {

class PageStorage;

// The columns of a section `width` wide: 3 from 980 px, 2 from 650 px, else 1.
int parameterColumns(double width);

namespace detail {

// The whole text as a decimal integer with an optional sign; a number too large for 64 bits saturates
// (it is clamped to a field's range afterwards anyway). None for anything else.
std::optional<std::int64_t> parseWholeInteger(const QString& text);

// An effective range whose given bound lies beyond the declared one on the other side (a servo can
// report a maximum angle below the lowest minimum) collapses onto that declared bound.
struct EffectiveRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t clamp(std::int64_t v) const { return std::min(std::max(v, lower), upper); }
};
EffectiveRange effectiveRange(std::int64_t lower, std::int64_t upper, std::optional<std::int64_t> givenLower,
                              std::optional<std::int64_t> givenUpper);

// The text box with its unit and chevrons. Edits pass on only text that parses; the box is set from
// the value only when the value changed and the box does not already show it, so a rebuild neither
// reports an edit nor replaces what is being typed.
class StepperField final : public QWidget {
 public:
  struct Props {
    std::int64_t value = 0;
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    QString unit;
    std::function<void(std::int64_t)> onChange;
  };
  explicit StepperField(Props props, QWidget* parent = nullptr);
  void setProps(Props props);
  QLineEdit* edit() const { return _edit; }
  QWidget* upChevron() const { return _up; }
  QWidget* downChevron() const { return _down; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _submit(const QString& text);
  void _step(int delta);

  Props _props;
  QLineEdit* _edit;
  widgets::ElidedLabel* _unit;
  QWidget* _up;
  QWidget* _down;
};

// The 18 x 18 box of a bit option.
class ParamCheckbox final : public QWidget {
 public:
  explicit ParamCheckbox(QWidget* parent);
  void setChecked(bool checked);
  bool checked() const { return _checked; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _checked = false;
};

}  // namespace detail

class ParameterView final : public QWidget {
 public:
  ParameterView(state::AppStore& store, PageStorage& storage, QWidget* parent = nullptr);
  ~ParameterView() override;

  struct Header {
    const i18n::detail::Lookup* strings = nullptr;
    std::optional<std::int64_t> selectedServoId;
    bool busy = false;
    bool autoRead = false;
    bool operator==(const Header&) const = default;
  };
  struct Body {
    const i18n::detail::Lookup* strings = nullptr;
    models::ParameterState values;
    bool busy = false;
    bool operator==(const Body&) const = default;
  };

  widgets::ServoPageHeader* header() const { return _header; }
  QScrollArea* scrollArea() const { return _scroll; }
  // The card of a group id, or null.
  widgets::AppCard* card(const std::string& group) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Section;
  struct Group;
  void _build();
  void _applyHeader(const Header& header);
  void _applyBody(const Body& body);
  void _relayout();
  widgets::AppToggleProps _autoReadProps(bool on);
  // Assigns a field of the store's values and marks it dirty.
  void _setField(std::string_view field, std::int64_t value);

  state::AppStore& _store;
  widgets::ServoPageHeader* _header;
  widgets::ElidedLabel* _autoReadCaption;
  widgets::AppToggle* _autoRead;
  widgets::AppButton* _readAll;
  widgets::AppButton* _writeAll;
  QScrollArea* _scroll;
  QWidget* _content;
  std::vector<std::unique_ptr<Section>> _sections;
  std::vector<std::unique_ptr<Group>> _groups;
  std::unique_ptr<state::Selection<Header>> _headerView;
  std::unique_ptr<state::Selection<Body>> _bodyView;
};

}  // namespace corvantis::views
