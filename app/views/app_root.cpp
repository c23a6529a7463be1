/*
 * Builds the window's content from three children of this widget (the shell, the toast overlay and
 * the pop-up layer) and keeps the shell's page in step with the store. One selection maps the
 * store's current view to a page id and, on each change, has _showPage build a new page. A second
 * selection passes the store's locale to the toolkit translation. The page storage must outlive
 * every page, which is why the destructor deletes the shell first.
 */
#include "app/views/app_root.hpp"

#include "app/state/app_store.hpp"
#include "app/views/app_shell.hpp"
#include "app/views/dashboard_view.hpp"
#include "app/views/firmware_view.hpp"
#include "app/views/page_storage.hpp"
#include "app/views/parameter_view.hpp"
#include "app/views/pending_page.hpp"
#include "app/views/qt_translation.hpp"
#include "app/views/realtime_view.hpp"
#include "app/views/system_settings_view.hpp"
#include "app/views/toast_overlay.hpp"
#include "app/widgets/popup_layer.hpp"

namespace corvantis::views {

// Only the four listed ids pass through unchanged; any other id, "" included, gives "dashboard".
std::string pageIdFor(const std::string& viewId) {
  for (const char* id : {"realtime-plot", "parameter-config", "firmware-upgrade", "system-settings"}) {
    if (viewId == id) return viewId;
  }
  return "dashboard";
}

AppRoot::AppRoot(state::AppStore& store, QWidget* parent)
    : QWidget(parent), _store(store), _pageStorage(std::make_unique<PageStorage>()) {
  setObjectName("app-root");
  setWindowTitle(QStringLiteral("Corvantis"));
  _shell = new AppShell(store, this);
  _toasts = new ToastOverlay(store, this);
  _popups = new widgets::PopupLayer(this);
  // Later page changes come through this selection's callback; the first page is built by the
  // explicit call below.
  _page = std::make_unique<state::Selection<std::string>>(
      store, [this] { return pageIdFor(_store.currentView()); }, [this](const std::string& id) { _showPage(id); });
  _showPage(_page->value());
  _qtTranslation = std::make_unique<QtTranslation>();
  // _qtTranslation is created first because this selection's callback dereferences it.
  _locale = std::make_unique<state::Selection<std::string>>(
      store, [this] { return _store.locale(); }, [this](const std::string& locale) { _qtTranslation->setLocale(locale); });
  _qtTranslation->setLocale(_locale->value());
}

// The pages' scroll bars write to the page storage until they go: the shell with its pages goes first,
// before the members (the base class would delete the children only after them).
AppRoot::~AppRoot() { delete _shell; }

// Each call builds a fresh page object, and the shell disposes of the previous one; only the
// dashboard, parameter and settings pages get the page storage.
void AppRoot::_showPage(const std::string& pageId) {
  if (pageId == "dashboard") {
    _shell->setPage(new DashboardView(_store, *_pageStorage));
    return;
  }
  if (pageId == "parameter-config") {
    _shell->setPage(new ParameterView(_store, *_pageStorage));
    return;
  }
  if (pageId == "system-settings") {
    _shell->setPage(new SystemSettingsView(_store, *_pageStorage));
    return;
  }
  if (pageId == "firmware-upgrade") {
    _shell->setPage(new FirmwareView(_store));
    return;
  }
  if (pageId == "realtime-plot") {
    _shell->setPage(new RealtimeView(_store));
    return;
  }
  _shell->setPage(new PendingPage(pageId));
}

// The three layers sit in no layout, so each resize stretches them to the full rect by hand; the
// pop-up layer is resized only while visible.
void AppRoot::resizeEvent(QResizeEvent*) {
  _shell->setGeometry(rect());
  _toasts->setGeometry(rect());
  if (_popups->isVisible()) _popups->setGeometry(rect());
}

}  // namespace corvantis::views
