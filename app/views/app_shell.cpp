/*
 * Lays out the application frame: a fixed-width sidebar (brand row, a scrolling column of
 * navigation tiles, the connection panel) beside a padded page area that hosts one page at a time.
 * Tiles are built from kNavItems in table order, so _tiles[i] matches kNavItems[i] throughout.
 * Store selections relabel the tiles when the strings change, move the selection mark when the
 * view changes, and disable every tile during a firmware upgrade; two more only cache values that
 * _navigate reads. A tile tap goes through _navigate, which may warn before it sets the current
 * view.
 */
#include "app/views/app_shell.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/views/connection_panel.hpp"

namespace corvantis::views {

// The order here is the tiles' order from top to bottom; a viewId that pageIdFor does not know
// opens the dashboard.
const std::array<NavItem, 5> kNavItems{{
    {0xF2DB, "nav.dashboard", "dashboard"},
    {0xF188, "nav.realtimePlot", "realtime-plot"},
    {0xF1DE, "nav.parameterConfig", "parameter-config"},
    {0xF019, "nav.firmwareUpgrade", "firmware-upgrade"},
    {0xF013, "nav.systemSettings", "system-settings"},
}};

namespace {

constexpr int kSidebarWidth = 170;
constexpr int kBrandHeight = 38;
constexpr double kLogoSize = 24;
constexpr double kNamePx = 17;

// Logo, 6 px, then the product name with its first four letters in the accent colour; scaled down as a
// whole when the row is too small for it.
class BrandContent final : public QWidget {
 public:
  explicit BrandContent(QWidget* parent) : QWidget(parent), _logo(QStringLiteral(":/logo.png")) {
    setObjectName("sidebar-brand-content");
    setFixedHeight(kBrandHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QFont font = theme::textFont(kNamePx, 700);
    const QFontMetricsF fm(font);
    const QString head = QStringLiteral("Corv"), tail = QStringLiteral("antis");
    const double textWidth = fm.horizontalAdvance(head + tail);
    const double w = kLogoSize + 6 + textWidth, h = std::max(kLogoSize, fm.height());
    // The fit factor never exceeds 1, so the brand only shrinks. For example, a 100 px wide row
    // with w = 130 gives fit ≈ 0.77, and the whole drawing is scaled by that.
    const double fit = std::min({1.0, width() / w, height() / h});
    // Moving to the centre, scaling, then shifting back by half the unscaled size keeps the scaled
    // block centred in the row.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(fit, fit);
    p.translate(-w / 2, -h / 2);
    p.drawPixmap(QRectF(0, (h - kLogoSize) / 2, kLogoSize, kLogoSize), _logo, QRectF(_logo.rect()));
    p.setFont(font);
    // The baseline centres the text's full line height within h; the accent head is drawn first,
    // and the white tail starts at the head's advance.
    const double x = kLogoSize + 6, baseline = (h - fm.height()) / 2 + fm.ascent();
    p.setPen(theme::kAccent);
    p.drawText(QPointF(x, baseline), head);
    p.setPen(Qt::white);
    p.drawText(QPointF(x + fm.horizontalAdvance(head), baseline), tail);
  }

 private:
  QPixmap _logo;
};

class Separator final : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), theme::white(0.12)); }
};

// Without autofill the palette's Window colour would not be painted behind the widget.
void fill(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

}  // namespace

AppShell::AppShell(state::AppStore& store, QWidget* parent) : QWidget(parent), _store(store) {
  setObjectName("app-shell");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  _sidebar = new QWidget(this);
  _sidebar->setObjectName("sidebar-frame");
  _sidebar->setFixedWidth(kSidebarWidth);
  fill(_sidebar, theme::kSidebar);
  auto* column = new QVBoxLayout(_sidebar);
  column->setContentsMargins(0, 0, 0, 20);
  column->setSpacing(0);
  column->addWidget(new BrandContent(_sidebar));
  column->addWidget(new Separator(_sidebar));

  _navScroll = new QScrollArea(_sidebar);
  _navScroll->setObjectName("sidebar-nav");
  _navScroll->setFrameShape(QFrame::NoFrame);
  _navScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _navScroll->setWidgetResizable(true);
  // Neither the viewport nor the list fills its background, so the sidebar colour shows through
  // the scroll area.
  _navScroll->viewport()->setAutoFillBackground(false);
  _navList = new QWidget(_navScroll);
  _navList->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(_navList);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  for (std::size_t i = 0; i < kNavItems.size(); ++i) {
    const NavItem item = kNavItems[i];
    // item is captured by value, so each callback keeps its own viewId rather than a reference to
    // the loop variable.
    _tiles[i] = new NavTile(item.icon, [this, item] { _navigate(item.viewId); }, _navList);
    _tiles[i]->setObjectName(QStringLiteral("nav-tile-") + QString::fromLatin1(item.viewId));
    list->addWidget(_tiles[i]);
  }
  list->addStretch(1);
  _navScroll->setWidget(_navList);
  column->addWidget(_navScroll, 1);

  _connection = new ConnectionPanel(store, _sidebar);
  column->addWidget(_connection);
  row->addWidget(_sidebar);

  auto* pageArea = new QWidget(this);
  pageArea->setObjectName("page-area");
  fill(pageArea, theme::kPageBackground);
  auto* pageLayout = new QVBoxLayout(pageArea);
  pageLayout->setContentsMargins(20, 20, 20, 20);
  _pageHost = new QWidget(pageArea);
  _pageHost->setObjectName("page-host");
  auto* hostLayout = new QVBoxLayout(_pageHost);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(_pageHost);
  row->addWidget(pageArea, 1);

  // The address of the strings object is selected, so the tiles are relabelled whenever the store
  // hands out a different lookup.
  _strings = std::make_unique<state::Selection<const i18n::detail::Lookup*>>(
      store, [this] { return &_store.strings(); }, [this](auto&) { _retranslate(); });
  _currentView = std::make_unique<state::Selection<std::string>>(
      store, [this] { return _store.currentView(); }, [this](auto&) { _reselect(); });
  // Read by the navigation rule when a tile is tapped; selected so that the shell reacts to these
  // values only.
  _selectedServo = std::make_unique<state::Selection<std::optional<std::int64_t>>>(
      store, [this] { return _store.selectedServoId(); }, nullptr);
  _hasServos = std::make_unique<state::Selection<bool>>(
      store, [this] { return _store.servos() && !_store.servos()->empty(); }, nullptr);
  _firmwareUpgrading = std::make_unique<state::Selection<bool>>(
      store, [this] { return _store.firmwareUpgrading(); },
      [this](bool locked) {
        for (NavTile* tile : _tiles) tile->setDisabled(locked);
      });
  // The upgrade lock is applied once here for the starting state; later changes arrive through the
  // selection's callback.
  for (NavTile* tile : _tiles) tile->setDisabled(_firmwareUpgrading->value());
  _retranslate();
  _reselect();
  // The tiles get a geometry before the first resize; resizeEvent repeats this on every later size
  // change.
  _relayoutTiles();
}

AppShell::~AppShell() = default;

NavTile* AppShell::tile(std::string_view viewId) const {
  for (std::size_t i = 0; i < kNavItems.size(); ++i) {
    if (viewId == kNavItems[i].viewId) return _tiles[i];
  }
  return nullptr;
}

void AppShell::setPage(QWidget* page) {
  // Setting the same page again does nothing; passing nullptr removes the current page and leaves
  // the host empty.
  if (page == _page) return;
  if (_page) {
    _page->hide();
    // Hiding now keeps the old page off screen until its deferred deletion runs.
    _page->deleteLater();
  }
  _page = page;
  if (page) _pageHost->layout()->addWidget(page);
}

void AppShell::_navigate(const std::string& viewId) {
  // Only the two servo pages check the selection, and the warning does not stop the switch, which
  // happens either way.
  if (viewId == "realtime-plot" || viewId == "parameter-config") {
    if (!_selectedServo->value() || !_hasServos->value()) _store.warning(_store.tr("common.noServoSelected"));
  }
  _store.setCurrentView(viewId);
}

void AppShell::_retranslate() {
  for (std::size_t i = 0; i < kNavItems.size(); ++i) {
    _tiles[i]->setLabel(QString::fromStdString(_store.tr(kNavItems[i].labelKey)));
  }
}

void AppShell::_reselect() {
  for (std::size_t i = 0; i < kNavItems.size(); ++i) {
    // The tile whose viewId matches the current view is selected; an id outside the table leaves
    // no tile selected.
    _tiles[i]->setSelected(_store.currentView() == kNavItems[i].viewId);
  }
}

void AppShell::_relayoutTiles() {
  const auto geometry = NavTileGeometry::forListWidth(_sidebar->width());
  for (NavTile* tile : _tiles) tile->setGeometryRule(geometry);
}

void AppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _relayoutTiles();
}

}  // namespace corvantis::views
