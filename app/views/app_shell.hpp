#pragma once
// The shell around the current page: the sidebar (brand, navigation, connection panel) beside the page
// area. It owns the navigation rule: a servo page opened with no selected servo warns, then switches.

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/state/observable.hpp"
#include "app/views/nav_tile.hpp"

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
}

class QScrollArea;

namespace corvantis::views {

class ConnectionPanel;

struct NavItem {
  char32_t icon;
  const char* labelKey;
  const char* viewId;
};
extern const std::array<NavItem, 5> kNavItems;

class AppShell final : public QWidget {
 public:
  AppShell(state::AppStore& store, QWidget* parent = nullptr);
  ~AppShell() override;

  // The page area's content; the shell owns it until the next `setPage`.
  QWidget* pageHost() const { return _pageHost; }
  // Puts `page` in the page area; the previous page goes later (it may be running a handler now).
  void setPage(QWidget* page);
  QWidget* page() const { return _page; }
  NavTile* tile(std::string_view viewId) const;
  ConnectionPanel* connectionPanel() const { return _connection; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _navigate(const std::string& viewId);
  void _retranslate();
  void _reselect();
  void _relayoutTiles();

  state::AppStore& _store;
  QWidget* _sidebar;
  QScrollArea* _navScroll;
  QWidget* _navList;
  std::array<NavTile*, 5> _tiles{};
  ConnectionPanel* _connection;
  QWidget* _pageHost;
  QWidget* _page = nullptr;
  std::unique_ptr<state::Selection<const i18n::detail::Lookup*>> _strings;
  std::unique_ptr<state::Selection<std::string>> _currentView;
  std::unique_ptr<state::Selection<std::optional<std::int64_t>>> _selectedServo;
  std::unique_ptr<state::Selection<bool>> _hasServos;
  std::unique_ptr<state::Selection<bool>> _firmwareUpgrading;
};

}  // namespace corvantis::views
