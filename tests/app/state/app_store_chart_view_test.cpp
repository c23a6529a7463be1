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

TEST_F(ChartView, HidingTheAxisSeriesGivesTheAxisToTheFirstShownOneOfTheDrawOrder) {
  auto& s = make();
  EXPECT_EQ(effectOf([&] { s.toggleLegend("position"); }), std::make_pair(1, true));
  EXPECT_FALSE(s.isSeriesVisible("position"));
  EXPECT_EQ(s.currentYAxisSeries(), "temperature");
  for (const char* series : {"load", "speed", "temperature", "current", "voltage"}) s.toggleLegend(series);
  EXPECT_EQ(s.currentYAxisSeries(), "position");
  s.toggleLegend("current");
  EXPECT_EQ(s.currentYAxisSeries(), "current");

  advanceMs(250);
  EXPECT_EQ(effectOf([&] { s.toggleLegend("torque"); }), std::make_pair(0, false));
  EXPECT_FALSE(s.isSeriesVisible("torque"));
}

TEST_F(ChartView, ChoosingTheAxisSeriesDrawsItLastAndChoosingItAgainDoesNothing) {
  auto& s = make();
  EXPECT_EQ(effectOf([&] { s.setCurrentYAxisSeries("load"); }), std::make_pair(1, true));
  EXPECT_EQ(s.currentYAxisSeries(), "load");
  EXPECT_EQ(s.seriesDrawOrder(), (std::vector<std::string>{"position", "temperature", "voltage", "current", "speed", "load"}));
  EXPECT_EQ(effectOf([&] { s.setCurrentYAxisSeries("load"); }), std::make_pair(0, false));
  EXPECT_EQ(effectOf([&] { s.setCurrentYAxisSeries("Load"); }), std::make_pair(0, false));

  // Already last but not the axis: it takes the axis, the order stays. A hidden series may take it.
  s.toggleLegend("load");
  s.toggleLegend("position");
  ASSERT_EQ(s.currentYAxisSeries(), "temperature");
  const auto order = s.seriesDrawOrder();
  EXPECT_EQ(effectOf([&] { s.setCurrentYAxisSeries("load"); }), std::make_pair(1, true));
  EXPECT_EQ(s.currentYAxisSeries(), "load");
  EXPECT_EQ(s.seriesDrawOrder(), order);
}

TEST_F(ChartView, TheWheelStepsOneDivisionAndStopsAtTheEnds) {
  struct Case {
    const char* start;
    double delta;
    const char* expected;
  };
  auto& s = make();
  for (const auto& c : std::vector<Case>{{"1s", 120, "0.5s"},
                                         {"1s", 0.01, "0.5s"},
                                         {"1s", -120, "2s"},
                                         {"0.1s", 120, "0.1s"},
                                         {"10s", -1, "10s"},
                                         {"5s", 0, "5s"},
                                         {"5s", std::nan(""), "5s"},
                                         {"0.2s", HUGE_VAL, "0.1s"}}) {
    s.setXDivValue(c.start);
    advanceMs(250);
    const bool moves = std::string(c.start) != c.expected;
    EXPECT_EQ(effectOf([&] { s.stepXDivByWheel(c.delta); }), std::make_pair(moves ? 1 : 0, moves))
        << c.start << " " << c.delta;
    EXPECT_EQ(s.xDivValue(), c.expected) << c.start << " " << c.delta;
  }
}

TEST_F(ChartView, TheDivisionGivesTheVisibleWindow) {
  auto& s = make();
  EXPECT_EQ(s.xDivSeconds(), 1.0);
  EXPECT_EQ(effectOf([&] { s.setXDivValue("0.5s"); }), std::make_pair(1, true));
  EXPECT_EQ(s.xDivSeconds(), 0.5);
  EXPECT_EQ(s.chartWindowSeconds(), 5.0);
  EXPECT_EQ(effectOf([&] { s.setXDivValue("0.5s"); }), std::make_pair(0, false));
  EXPECT_EQ(effectOf([&] { s.setXDivValue("3s"); }), std::make_pair(0, false));
  s.setXDivValue("10s");
  EXPECT_EQ(s.chartWindowSeconds(), 100.0);
}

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
