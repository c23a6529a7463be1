#pragma once
// The first page: the scan control with its progress, and either the empty state or a grid of servo
// cards, one per servo of the store's list, in list order.

#include <QWidget>
#include <memory>
#include <vector>

#include "app/models/servo.hpp"
#include "app/state/observable.hpp"

class QLabel;
class QScrollArea;

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class AppButton;
class ScanProgress;
}  // namespace corvantis::widgets

namespace corvantis::views {

class PageStorage;
class ServoCard;

// The grid's columns and card width for a body `width` wide.
int dashboardColumns(double width);
double dashboardCardWidth(double width);

// The cards laid out from its own width; its height follows the rows.
class ServoGrid final : public QWidget {
 public:
  ServoGrid(state::AppStore& store, QWidget* parent);
  // Reuses the cards there are, by position; adds or removes only the difference.
  void setServos(const std::vector<models::ServoListItem>& servos);
  const std::vector<ServoCard*>& cards() const { return _cards; }
  // Places the cards for `width` and takes the height they need.
  void relayout(int width);

 private:
  state::AppStore& _store;
  std::vector<ServoCard*> _cards;
};

class DashboardView final : public QWidget {
 public:
  DashboardView(state::AppStore& store, PageStorage& storage, QWidget* parent = nullptr);
  ~DashboardView() override;

  struct View {
    const i18n::detail::Lookup* strings = nullptr;
    bool scanning = false;
    std::int64_t scanCurrentId = 0;
    std::int64_t scanFoundCount = 0;
    bool firmwareUpgrading = false;
    std::vector<models::ServoListItem> servos;
    bool operator==(const View&) const = default;
  };

  QScrollArea* scrollArea() const { return _scroll; }
  ServoGrid* grid() const { return _grid; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  View _read() const;
  void _apply(const View& view);

  state::AppStore& _store;
  widgets::ScanProgress* _progress;
  widgets::AppButton* _cancel;
  widgets::AppButton* _scan;
  QWidget* _empty;
  QLabel* _emptyTitle;
  QLabel* _emptyHint;
  QScrollArea* _scroll;
  ServoGrid* _grid;
  std::unique_ptr<state::Selection<View>> _view;
};

}  // namespace corvantis::views
