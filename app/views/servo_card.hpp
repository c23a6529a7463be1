#pragma once
// One scanned servo on the dashboard: its facts, a selected look that follows the store's selection,
// and shortcuts to the real-time and parameter pages. A tap elsewhere on the card selects it.

#include <memory>
#include <optional>

#include "app/models/servo.hpp"
#include "app/state/observable.hpp"
#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class AppButton;
}

namespace corvantis::views {

// The status as shown: the English words of the bridge's texts map to text keys, anything else is
// shown unchanged. The colour tests in another order, so "normal error" reads Error in green.
QString servoStatusText(const std::string& status, const i18n::detail::Lookup& strings);
QColor servoStatusColor(const std::string& status);

// The widget is larger than the card it paints by `kHoverRoom` on every side: the room its border and
// outline grow into at the hover scale of 1.01 (enough for cards up to 900 px wide).
class ServoCard final : public widgets::TapArea {
 public:
  static constexpr int kHoverRoom = 5;

  ServoCard(state::AppStore& store, models::ServoListItem servo, QWidget* parent);
  ~ServoCard() override;

  void setServo(models::ServoListItem servo);
  const models::ServoListItem& servo() const { return _servo; }
  bool selected() const;
  // The six facts as (label, value) in their order, as painted.
  std::vector<std::pair<QString, QString>> facts() const;
  QString text() const;
  double hoverLevel() const { return _hover.value(); }
  widgets::AppButton* debugButton() const { return _debug; }
  widgets::AppButton* configureButton() const { return _configure; }

  // The painted card at rest, in the parent's coordinates.
  QRect cardGeometry() const { return geometry().adjusted(kHoverRoom, kHoverRoom, -kHoverRoom, -kHoverRoom); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void tapped() override;
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _retranslate();
  void _placeButtons();
  double _cellWidth() const;
  void _syncToolTip();

  state::AppStore& _store;
  models::ServoListItem _servo;
  widgets::AppButton* _debug;
  widgets::AppButton* _configure;
  widgets::AnimatedValue _hover;
  widgets::AnimatedValue _selectedLook;
  std::unique_ptr<state::Selection<const i18n::detail::Lookup*>> _strings;
  std::unique_ptr<state::Selection<std::optional<std::int64_t>>> _selectedId;
};

}  // namespace corvantis::views
