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
class QtTranslation;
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
  const QtTranslation& qtTranslation() const { return *_qtTranslation; }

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
  std::unique_ptr<QtTranslation> _qtTranslation;
  std::unique_ptr<state::Selection<std::string>> _locale;
};

}  // namespace corvantis::views
