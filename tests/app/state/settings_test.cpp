// The settings on their own: a file that is no object, a write the file lost, the debounce against
// flush and disposal, and what they ask of the other concerns' shares of the file.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class SettingsAlone : public ConcernTest {
 protected:
  ~SettingsAlone() override { values.cancelSave(); }
  std::vector<std::string> keysOf(const SettingsMap& settings) const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    return keys;
  }
};

// A file that holds no object keeps every initial value and asks no share to load; the next save
// writes a whole object over it, the connection's share first and the chart view's last.
TEST_F(SettingsAlone, AFileThatIsNoObjectIsReplacedByAWholeOne) {
  for (const auto& stored : {SettingsMap::array({1, 2}), SettingsMap("line_width"), SettingsMap(3), SettingsMap()}) {
    SCOPED_TRACE(stored.dump());
    storage.stored = stored;
    storage.writes.clear();
    Settings fresh{loop, storage, store, toasts, changes, {connectionPart, chartData, chartViewPart}};
    connectionPart.loads = chartViewPart.loads = 0;
    fresh.load();
    EXPECT_EQ(connectionPart.loads + chartViewPart.loads, 0);
    EXPECT_EQ(fresh.lineWidth(), 1.5);
    fresh.save(true);
    ASSERT_EQ(storage.writes.size(), 1u);
    const auto keys = keysOf(storage.writes[0]);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "connection_part");
    EXPECT_EQ(keys.back(), "chart_view_part");
    EXPECT_EQ(storage.writes[0]["line_width"], 1.5);
  }
  storage.stored = {{"line_width", 2.0}};
  values.load();
  EXPECT_EQ(connectionPart.loads, 1);
  EXPECT_EQ(chartViewPart.loads, 1);
  EXPECT_EQ(values.lineWidth(), 2.0);
}

// A write the file lost loses nothing in memory: the next save writes every value again.
TEST_F(SettingsAlone, AWriteTheFileLostIsMadeGoodByTheNext) {
  values.setLineWidth(3);
  values.setLineWidth(std::nan(""));  // refused: the file could not hold it
  values.commit();
  advanceMs(250);
  ASSERT_EQ(storage.writes.size(), 1u);
  storage.stored = SettingsMap::object();  // the write did not land
  values.setAutoScanEnd(4000);
  values.commit();
  advanceMs(250);
  EXPECT_EQ(storage.stored["line_width"], 3.0);
  EXPECT_EQ(storage.stored["auto_scan_end"], 4000.0);
}

// The write comes 250 ms after the last change, or at once on flush; nothing is pending after either,
// and a disposed store schedules nothing. Restoring the defaults resets every share and writes at once.
TEST_F(SettingsAlone, TheDebounceFlushDisposalAndDefaults) {
  values.commit();
  advanceMs(200);
  values.commit();
  advanceMs(249);
  EXPECT_TRUE(storage.writes.empty());
  advanceMs(1);
  EXPECT_EQ(storage.writes.size(), 1u);
  EXPECT_EQ(notified, 2);

  values.commit();
  values.flush();
  EXPECT_EQ(storage.writes.size(), 2u);
  values.flush();
  advanceMs(1000);
  EXPECT_EQ(storage.writes.size(), 2u);

  values.setLineWidth(4);
  values.restoreDefaults();
  EXPECT_EQ(storage.writes.size(), 3u);
  EXPECT_EQ(storage.writes.back()["line_width"], 1.5);
  EXPECT_EQ(connectionPart.restores, 1);
  EXPECT_EQ(chartViewPart.restores, 1);
  EXPECT_EQ(shownToasts(), (std::vector<std::pair<std::string, std::string>>{{"success", "已恢复默认设置"}}));

  store.disposed = true;
  values.commit();
  values.restoreDefaults();
  advanceMs(1000);
  values.flush();
  EXPECT_EQ(storage.writes.size(), 3u);
}

}  // namespace
}  // namespace corvantis::state::testing
