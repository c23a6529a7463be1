// The chart view on its own: legend, y-axis series, draw order, time per division, and its share of the
// settings file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/state/chart_view.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class ChartViewAlone : public ConcernTest {
 protected:
  // How often the view notified and whether it asked for a save, for one change.
  std::pair<int, bool> effectOf(const std::function<void()>& change) {
    const int notifiedBefore = notified;
    const int savesBefore = store.saves;
    change();
    return {notified - notifiedBefore, store.saves > savesBefore};
  }
  ChartView s{store, changes};
};

TEST_F(ChartViewAlone, HidingTheAxisSeriesGivesTheAxisToTheFirstShownOneOfTheDrawOrder) {
  EXPECT_EQ(effectOf([&] { s.toggleLegend("position"); }), std::make_pair(1, true));
  EXPECT_FALSE(s.isSeriesVisible("position"));
  EXPECT_EQ(s.currentYAxisSeries(), "temperature");
  for (const char* series : {"load", "speed", "temperature", "current", "voltage"}) s.toggleLegend(series);
  EXPECT_EQ(s.currentYAxisSeries(), "position");
  s.toggleLegend("current");
  EXPECT_EQ(s.currentYAxisSeries(), "current");

  EXPECT_EQ(effectOf([&] { s.toggleLegend("torque"); }), std::make_pair(0, false));
  EXPECT_FALSE(s.isSeriesVisible("torque"));
}

TEST_F(ChartViewAlone, ChoosingTheAxisSeriesDrawsItLastAndChoosingItAgainDoesNothing) {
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

TEST_F(ChartViewAlone, TheWheelStepsOneDivisionAndStopsAtTheEnds) {
  struct Case {
    const char* start;
    double delta;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{{"1s", 120, "0.5s"},
                                         {"1s", 0.01, "0.5s"},
                                         {"1s", -120, "2s"},
                                         {"0.1s", 120, "0.1s"},
                                         {"10s", -1, "10s"},
                                         {"5s", 0, "5s"},
                                         {"5s", std::nan(""), "5s"},
                                         {"0.2s", HUGE_VAL, "0.1s"}}) {
    s.setXDivValue(c.start);
    const bool moves = std::string(c.start) != c.expected;
    EXPECT_EQ(effectOf([&] { s.stepXDivByWheel(c.delta); }), std::make_pair(moves ? 1 : 0, moves))
        << c.start << " " << c.delta;
    EXPECT_EQ(s.xDivValue(), c.expected) << c.start << " " << c.delta;
  }
}

TEST_F(ChartViewAlone, TheDivisionGivesTheVisibleWindow) {
  EXPECT_EQ(s.xDivSeconds(), 1.0);
  EXPECT_EQ(effectOf([&] { s.setXDivValue("0.5s"); }), std::make_pair(1, true));
  EXPECT_EQ(s.xDivSeconds(), 0.5);
  EXPECT_EQ(s.chartWindowSeconds(), 5.0);
  EXPECT_EQ(effectOf([&] { s.setXDivValue("0.5s"); }), std::make_pair(0, false));
  EXPECT_EQ(effectOf([&] { s.setXDivValue("3s"); }), std::make_pair(0, false));
  s.setXDivValue("10s");
  EXPECT_EQ(s.chartWindowSeconds(), 100.0);
}

// What the view writes it reads back, in a view of its own, without a notification or a save; restoring
// the defaults also asks for neither (the settings save them at once).
TEST_F(ChartViewAlone, ItsSettingsRoundTripAndItsDefaultsComeBack) {
  s.toggleLegend("speed");
  s.setCurrentYAxisSeries("current");
  s.setXDivValue("0.2s");
  SettingsMap file = SettingsMap::object();
  s.saveSettings(file);

  ChartView again{store, changes};
  EXPECT_EQ(effectOf([&] { again.loadSettings(file); }), std::make_pair(0, false));
  EXPECT_FALSE(again.legendSpeed());
  EXPECT_EQ(again.currentYAxisSeries(), "current");
  EXPECT_EQ(again.seriesDrawOrder(), s.seriesDrawOrder());
  EXPECT_EQ(again.xDivValue(), "0.2s");

  EXPECT_EQ(effectOf([&] { again.restoreDefaults(); }), std::make_pair(0, false));
  SettingsMap restored = SettingsMap::object();
  again.saveSettings(restored);
  SettingsMap initial = SettingsMap::object();
  ChartView{store, changes}.saveSettings(initial);
  EXPECT_EQ(restored, initial);
}

}  // namespace
}  // namespace corvantis::state::testing
