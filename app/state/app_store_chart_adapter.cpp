/*
 * Forwards each chart-side call to the store member of the same name, so the chart reads the
 * store's current chart view settings and debug state on every call rather than keeping copies.
 * addListener hands back the store's own subscription, so chart listeners fire on every store
 * notification, not only on chart changes.
 */
#include "app/state/app_store_chart_adapter.hpp"

#include "app/state/app_store.hpp"

namespace corvantis::state {

bool AppStoreChartView::legendPosition() const { return _store.legendPosition(); }
bool AppStoreChartView::legendLoad() const { return _store.legendLoad(); }
bool AppStoreChartView::legendSpeed() const { return _store.legendSpeed(); }
bool AppStoreChartView::legendTemperature() const { return _store.legendTemperature(); }
bool AppStoreChartView::legendCurrent() const { return _store.legendCurrent(); }
bool AppStoreChartView::legendVoltage() const { return _store.legendVoltage(); }
std::vector<std::string> AppStoreChartView::seriesDrawOrder() const { return _store.seriesDrawOrder(); }
std::string AppStoreChartView::currentYAxisSeries() const { return _store.currentYAxisSeries(); }
double AppStoreChartView::lineWidth() const { return _store.lineWidth(); }
bool AppStoreChartView::antiAliasing() const { return _store.antiAliasing(); }
bool AppStoreChartView::debugRunning() const { return _store.debugRunning(); }
void AppStoreChartView::stepXDivByWheel(double delta) { _store.stepXDivByWheel(delta); }
async::Subscription AppStoreChartView::addListener(std::function<void()> listener) {
  return _store.addListener(std::move(listener));
}

}  // namespace corvantis::state
