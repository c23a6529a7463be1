/*
 * Builds the dashboard page and keeps it in step with the store. The page is a column: a scan row
 * (progress, cancel button, scan button), an empty-state box, and a scroll area holding a
 * `ServoGrid`. A `state::Selection<View>` is handed `_read` and `_apply`. `_read` copies what the
 * page shows into a `View`, and `_apply` sets the buttons, chooses between the empty box and the
 * grid, and passes the servo list to the grid. The grid reuses its cards by position and places
 * them for a given width. An event filter on the scroll viewport lays the grid out again whenever
 * that viewport is resized.
 */
#include "app/views/dashboard_view.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/views/page_storage.hpp"
#include "app/views/servo_card.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/scan_progress.hpp"

namespace corvantis::views {

namespace {

// Key under which `keepScrollOffset` keeps this page's scroll position in the page storage.
constexpr const char* kScrollKey = "dashboard-scroll";
// Gap between cards in a row and between rows; `kSide` is the grid's left, right and top margin,
// and `kBottom` is the space below the last row.
constexpr int kSpacing = 25;
constexpr int kSide = 8, kBottom = 38;

// A centred label in `colour`, set through the palette's WindowText role.
QLabel* label(QWidget* parent, const char* name, QFont font, QColor colour) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFont(font);
  l->setAlignment(Qt::AlignHCenter);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, colour);
  l->setPalette(palette);
  return l;
}

}  // namespace

// One column per full 325 px, kept between 1 and 4: width 700 gives floor(2.15) = 2, width 200
// gives 0 and so 1, width 1400 gives floor(4.3) = 4.
int dashboardColumns(double width) { return std::clamp(static_cast<int>(std::floor(width / 325)), 1, 4); }

// What is left after the side margins and the gaps between columns, shared out: width 700 gives 2
// columns and (700 − 16 − 25) / 2 = 329.5. A very narrow width can make this negative, so
// `relayout` clamps it at 0.
double dashboardCardWidth(double width) {
  const int n = dashboardColumns(width);
  return (width - 2 * kSide - kSpacing * (n - 1)) / n;
}

ServoGrid::ServoGrid(state::AppStore& store, QWidget* parent) : QWidget(parent), _store(store) {
  setObjectName("dashboard-grid");
}

// Surplus cards are deleted from the back first, so the cards still present keep their index.
// Example: going from 5 servos to 3 deletes cards 4 and 5 and updates cards 1 to 3 in place.
void ServoGrid::setServos(const std::vector<models::ServoListItem>& servos) {
  while (_cards.size() > servos.size()) {
    delete _cards.back();
    _cards.pop_back();
  }
  for (std::size_t i = 0; i < servos.size(); ++i) {
    if (i < _cards.size()) {
      _cards[i]->setServo(servos[i]);
    } else {
      _cards.push_back(new ServoCard(_store, servos[i], this));
      // A child added to a widget that is already shown stays hidden until it is shown itself.
      _cards.back()->show();
    }
  }
  // The number of rows may have changed, so the grid is placed again at its current width.
  relayout(width());
}

// Cards fill rows of `n` from left to right. Each row is as tall as its tallest card, and the grid
// resizes itself to the total, because the scroll area does not size it.
void ServoGrid::relayout(int width) {
  const int n = dashboardColumns(width);
  const double cardW = std::max(0.0, dashboardCardWidth(width));
  // Each card widget reaches past its card by the room its hover scale grows into.
  const int room = ServoCard::kHoverRoom;
  double y = kSide;
  for (std::size_t row = 0; row * n < _cards.size(); ++row) {
    int rowH = 0;
    // Each card is asked for its height at its widget width (card width plus hover room on both
    // sides), and that room is then taken off again.
    for (std::size_t i = row * n; i < std::min(_cards.size(), (row + 1) * n); ++i)
      rowH = std::max(rowH, _cards[i]->heightForWidth(static_cast<int>(cardW) + 2 * room) - 2 * room);
    for (std::size_t i = row * n; i < std::min(_cards.size(), (row + 1) * n); ++i) {
      // The column index within the row is `i - row * n`; for column 1 at card width 329.5 this
      // gives x = 8 + 354.5 = 362.5, rounded when set.
      const double x = kSide + (i - row * n) * (cardW + kSpacing);
      // The widget is grown by `room` on every side, so the card itself still sits at (x, y) at
      // the card width.
      _cards[i]->setGeometry(static_cast<int>(std::round(x)) - room, static_cast<int>(y) - room,
                             static_cast<int>(std::round(cardW)) + 2 * room, rowH + 2 * room);
    }
    y += rowH + kSpacing;
  }
  // The last row's trailing gap is replaced by the bottom margin. Two rows of 200 give y = 8 + 225
  // + 225 = 458 and height 458 − 25 + 38 = 471; with no cards the height is 8 + 38 = 46.
  const int height = _cards.empty() ? kSide + kBottom : static_cast<int>(y) - kSpacing + kBottom;
  resize(width, height);
}

DashboardView::DashboardView(state::AppStore& store, PageStorage& storage, QWidget* parent)
    : QWidget(parent), _store(store) {
  setObjectName("page-dashboard");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* scanRow = new QHBoxLayout;
  scanRow->setContentsMargins(0, 0, 0, 0);
  scanRow->setSpacing(0);
  scanRow->addStretch(1);
  _progress = new widgets::ScanProgress({}, this);
  scanRow->addWidget(_progress, 0, Qt::AlignVCenter);
  scanRow->addSpacing(15);
  widgets::AppButtonProps cancel;
  cancel.icon = 0xF04D;
  cancel.style = widgets::AppButtonStyle::danger;
  // The two buttons only call the store; which one shows is decided in `_apply` from the scanning
  // flag.
  cancel.onPressed = [this] { _store.cancelScan(); };
  _cancel = new widgets::AppButton(std::move(cancel), this);
  _cancel->setObjectName("dashboard-cancel-scan");
  scanRow->addWidget(_cancel, 0, Qt::AlignVCenter);
  widgets::AppButtonProps scan;
  scan.icon = 0xF002;
  scan.style = widgets::AppButtonStyle::primary;
  scan.onPressed = [this] { _store.startScan(); };
  _scan = new widgets::AppButton(std::move(scan), this);
  _scan->setObjectName("dashboard-scan");
  scanRow->addWidget(_scan, 0, Qt::AlignVCenter);
  column->addLayout(scanRow);
  column->addSpacing(25);

  _empty = new QWidget(this);
  _empty->setObjectName("dashboard-empty");
  _empty->setMinimumHeight(300);
  auto* emptyColumn = new QVBoxLayout(_empty);
  emptyColumn->setContentsMargins(20, 60, 20, 60);
  emptyColumn->setSpacing(0);
  // Icon, title and hint keep their gaps and stand as one group in the middle of the box.
  emptyColumn->addStretch(1);
  // The empty-state glyph uses the secondary text colour at 60% opacity.
  QColor glyph = theme::kSecondaryText;
  glyph.setAlphaF(0.6f);
  auto* robot = label(_empty, "dashboard-empty-icon", theme::iconFont(0xF544, 64), glyph);
  robot->setText(theme::iconText(0xF544));
  emptyColumn->addWidget(robot);
  emptyColumn->addSpacing(20);
  _emptyTitle = label(_empty, "dashboard-empty-title", theme::textFont(22), Qt::white);
  emptyColumn->addWidget(_emptyTitle);
  emptyColumn->addSpacing(10);
  _emptyHint = label(_empty, "dashboard-empty-hint", theme::textFont(14), theme::kMutedLabel);
  _emptyHint->setWordWrap(true);
  emptyColumn->addWidget(_emptyHint);
  emptyColumn->addStretch(1);
  // With an alignment set, the layout keeps the empty box at its size hint (at least 300 high)
  // instead of stretching it; the scroll area takes the stretch.
  column->addWidget(_empty, 0, Qt::AlignTop);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName("dashboard-scroll");
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not resizable: the grid's size comes only from `ServoGrid::relayout`, which sets the height
  // its rows need.
  _scroll->setWidgetResizable(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _grid = new ServoGrid(store, _scroll);
  _grid->setAutoFillBackground(false);
  _scroll->setWidget(_grid);
  // The viewport's resizes arrive in `eventFilter`, which lays the grid out for the new width.
  _scroll->viewport()->installEventFilter(this);
  column->addWidget(_scroll, 1);
  column->addStretch(0);

  keepScrollOffset(*_scroll, storage, kScrollKey);

  // The store is read through `_read`, and each value is applied through `_apply`. The `View`
  // comparison allows an unchanged snapshot to be recognised.
  _view = std::make_unique<state::Selection<View>>(
      store, [this] { return _read(); }, [this](const View& view) { _apply(view); });
  // The first value is applied here, so the widgets have their texts and states before any store
  // change.
  _apply(_view->value());
}

DashboardView::~DashboardView() = default;

// `strings` is always set here, which `_apply` relies on when it calls `tr` through it.
DashboardView::View DashboardView::_read() const {
  View v;
  v.strings = &_store.strings();
  v.scanning = _store.scanning();
  v.scanCurrentId = _store.scanCurrentId();
  v.scanFoundCount = _store.scanFoundCount();
  v.firmwareUpgrading = _store.firmwareUpgrading();
  // With no servo list in the store, `servos` stays empty and the page shows as having no devices.
  if (_store.servos()) v.servos = *_store.servos();
  return v;
}

void DashboardView::_apply(const View& v) {
  // Each text is looked up in the snapshot's string table with no arguments.
  const auto tr = [&](const char* key) { return QString::fromStdString(v.strings->tr(key, {})); };
  _progress->setProps({v.scanCurrentId, v.scanFoundCount, tr("dashboard.scanning"), tr("dashboard.found"),
                       tr("dashboard.servosCount"), 13});
  auto cancel = _cancel->props();
  cancel.label = tr("dashboard.cancelScan");
  cancel.disabled = v.firmwareUpgrading;
  _cancel->setProps(std::move(cancel));
  auto scan = _scan->props();
  scan.label = tr("dashboard.scanServos");
  scan.disabled = v.firmwareUpgrading;
  _scan->setProps(std::move(scan));
  // Scan and cancel replace each other: only cancel and the progress show while a scan runs.
  _progress->setVisible(v.scanning);
  _cancel->setVisible(v.scanning);
  _scan->setVisible(!v.scanning);

  _emptyTitle->setText(tr("dashboard.noDevices"));
  _emptyHint->setText(tr("dashboard.noDevicesHint"));
  // The empty state shows only when no scan is running; during a scan the (possibly empty) grid
  // shows instead, so cards can appear as they are found.
  const bool empty = v.servos.empty() && !v.scanning;
  _empty->setVisible(empty);
  _scroll->setVisible(!empty);
  // The grid gets the list even when it is hidden, so its cards are ready when it shows.
  _grid->setServos(v.servos);
}

bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
  // The grid is not consumed here: the event still goes on to the base handler and the viewport.
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _grid->relayout(_scroll->viewport()->width());
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvantis::views
