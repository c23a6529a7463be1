#pragma once
// The window's content: the shell with the page of `AppStore.currentView`, the toast layer over it and
// the pop-up layer over both.

#include <QWidget>
#include <memory>
#include <string>

#include "app/state/observable.hpp"

namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class PopupLayer;
}

namespace corvantis::views {

class AppShell;
class PageStorage;
class ToastOverlay;

// The page of a view id; any id not in the table is the dashboard.
std::string pageIdFor(const std::string& viewId);

class AppRoot final : public QWidget {
 public:
  explicit AppRoot(state::AppStore& store, QWidget* parent = nullptr);
  ~AppRoot() override;

  AppShell* shell() const { return _shell; }
  ToastOverlay* toasts() const { return _toasts; }
  widgets::PopupLayer* popups() const { return _popups; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _showPage(const std::string& pageId);

  state::AppStore& _store;
  std::unique_ptr<PageStorage> _pageStorage;
  AppShell* _shell;
  ToastOverlay* _toasts;
  widgets::PopupLayer* _popups;
  std::unique_ptr<state::Selection<std::string>> _page;
};

}  // namespace corvantis::views
