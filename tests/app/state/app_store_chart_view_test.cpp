// The chart view operations: legend, y-axis series, draw order, time per division, clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/state/app_store_chart_adapter.hpp"
#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class ChartView : public StoreTest {
 protected:
  // How often the store notified and whether a save was scheduled, for one change.
  std::pair<int, bool> effectOf(const std::function<void()>& change) {
    int count = 0;
    auto subscription = store->addListener([&] { ++count; });
    const auto writesBefore = settings.writes.size();
    change();
    advanceMs(250);
    return {count, settings.writes.size() > writesBefore};
  }
};

TEST_F(ChartView, ClearingTheChartStartsANewGenerationWithoutANotification) {
  auto& s = make();
  const auto generation = s.chartDataSource().generation();
  const auto revision = s.chartDataSource().revision();
  EXPECT_EQ(effectOf([&] { s.clearChartData(); }), std::make_pair(0, false));
  EXPECT_EQ(s.chartDataSource().generation(), generation + 1);
  EXPECT_GT(s.chartDataSource().revision(), revision);
  EXPECT_TRUE(s.chartDataSource().isEmpty());
}

// The chart reads the store through its adapter: every value follows the store, the wheel and the
// listener reach it.
TEST_F(ChartView, TheChartsViewOfTheStoreFollowsItAndPassesTheWheelOn) {
  auto& s = make();
  AppStoreChartView view(s);
  int heard = 0;
  auto subscription = view.addListener([&] { ++heard; });
  s.toggleLegend("load");
  s.setCurrentYAxisSeries("speed");
  s.setLineWidth(2.5);
  s.commit();
  EXPECT_EQ(heard, 3);
  EXPECT_EQ((std::vector<bool>{view.legendPosition(), view.legendLoad(), view.legendSpeed(), view.legendTemperature(),
                               view.legendCurrent(), view.legendVoltage()}),
            (std::vector<bool>{true, false, true, true, true, true}));
  EXPECT_EQ(view.currentYAxisSeries(), "speed");
  EXPECT_EQ(view.seriesDrawOrder(), s.seriesDrawOrder());
  EXPECT_EQ(view.lineWidth(), 2.5);
  EXPECT_EQ(view.antiAliasing(), s.antiAliasing());
  EXPECT_FALSE(view.debugRunning());
  AppStoreTestAccess::debugRunning(s) = true;
  EXPECT_TRUE(view.debugRunning());

  view.stepXDivByWheel(1);
  EXPECT_EQ(s.xDivValue(), "0.5s");
  EXPECT_EQ(heard, 4);
  subscription = {};
  view.stepXDivByWheel(-1);
  EXPECT_EQ(heard, 4);
  EXPECT_EQ(s.xDivValue(), "1s");
}

}  // namespace
}  // namespace corvantis::state::testing
