// The settings file as the store applies it at construction and writes it after changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/state/settings_storage_io.hpp"
#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAreArray;

// The exact order in which a save writes the store's own members. The fresh-file test compares
// against it element by element, so adding or moving a member in the writer means changing this
// list. "anti_aliasing" is not among the 26 names, so a fresh save does not write it.
const std::vector<std::string> kWrittenKeys{
    "selected_port",      "selected_baudrate", "locale",          "line_width",         "smoothing",
    "smoothing_factor",   "data_cache_size",   "servo_management_freq", "servo_debug_freq", "data_update_freq",
    "auto_scan_start",    "auto_scan_end",     "auto_scan_delay", "auto_step_start",    "auto_step_end",
    "auto_step_count",    "auto_step_delay",   "legend_position", "legend_load",        "legend_speed",
    "legend_temperature", "legend_current",    "legend_voltage",  "current_y_axis_series", "series_draw_order",
    "x_div_value"};

// Collects the member names in the order items() yields them. The order checks below can only pass
// if SettingsMap keeps members in the order they were stored.
std::vector<std::string> keysOf(const SettingsMap& settings) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  return keys;
}

class StoreSettings : public StoreTest {
 protected:
  // Counts the listener calls made while change runs. A change the store ignores gives 0, as for
  // setting the locale already in use.
  int notifications(AppStore& s, const std::function<void()>& change) {
    int count = 0;
    auto subscription = s.addListener([&] { ++count; });
    change();
    return count;
  }
};

// One row of the read table. field projects a store value into a SettingsMap, so that ints,
// doubles, strings, booleans and lists all compare through one EXPECT_EQ.
struct ReadCase {
  const char* name;
  SettingsMap stored;
  std::function<SettingsMap(const AppStore&)> field;
  SettingsMap expected;
};

TEST_F(StoreSettings, ReadRulesTakeClampOrIgnoreEachMember) {
  const auto baud = [](const AppStore& s) { return SettingsMap(s.baudRate()); };
  const auto order = [](const AppStore& s) { return SettingsMap(s.seriesDrawOrder()); };
  // Every malformed stored order falls back to this whole list: five names, seven names, a
  // repeated name, or a non-string entry.
  const SettingsMap defaultOrder = {"position", "temperature", "load", "voltage", "current", "speed"};
  const double nan = std::nan("");
  // Worked rules. 5000 clamps to 1000. 2.9 truncates to 2. -0.5 truncates to 0, which is allowed.
  // A baud of 0.5 truncates to 0, which is refused, so the default 1000000 stays. 2147483648 does
  // not fit an int and is ignored. Strings, booleans, NaN and infinity never count as numbers, and
  // an unknown locale or division keeps its default.
  const std::vector<ReadCase> cases{
      {"debug rate clamped", {{"servo_debug_freq", 5000}}, [](auto& s) { return SettingsMap(s.servoDebugFreq()); }, 1000},
      {"real rate truncated", {{"data_update_freq", 2.9}}, [](auto& s) { return SettingsMap(s.dataUpdateFreq()); }, 2},
      {"rate of zero allowed", {{"data_update_freq", -0.5}}, [](auto& s) { return SettingsMap(s.dataUpdateFreq()); }, 0},
      {"string is no number", {{"line_width", "3"}}, [](auto& s) { return SettingsMap(s.lineWidth()); }, 1.5},
      {"real clamped", {{"line_width", 0.2}}, [](auto& s) { return SettingsMap(s.lineWidth()); }, 1.0},
      {"NaN ignored", {{"line_width", nan}}, [](auto& s) { return SettingsMap(s.lineWidth()); }, 1.5},
      {"infinity ignored", {{"auto_scan_delay", HUGE_VAL}}, [](auto& s) { return SettingsMap(s.autoScanDelay()); }, 50.0},
      {"huge real clamped in double", {{"data_cache_size", 1e300}}, [](auto& s) { return SettingsMap(s.dataCacheSize()); }, 86400},
      {"huge negative", {{"data_cache_size", -1e300}}, [](auto& s) { return SettingsMap(s.dataCacheSize()); }, 1},
      {"unsigned beyond int64", {{"data_cache_size", 18446744073709551615ull}},
       [](auto& s) { return SettingsMap(s.dataCacheSize()); }, 86400},
      {"boolean is no number", {{"servo_management_freq", true}},
       [](auto& s) { return SettingsMap(s.servoManagementFreq()); }, 2},
      {"sweep clamped", {{"auto_scan_start", -99999}}, [](auto& s) { return SettingsMap(s.autoScanStart()); }, -30719.0},
      {"step count clamped", {{"auto_step_count", 0}}, [](auto& s) { return SettingsMap(s.autoStepCount()); }, 1.0},
      {"baud taken", {{"selected_baudrate", 115200}}, baud, 115200},
      {"baud truncated", {{"selected_baudrate", 9600.9}}, baud, 9600},
      {"baud truncated to zero", {{"selected_baudrate", 0.5}}, baud, 1000000},
      {"baud negative", {{"selected_baudrate", -9600}}, baud, 1000000},
      {"baud largest int", {{"selected_baudrate", 2147483647}}, baud, 2147483647},
      {"baud beyond int", {{"selected_baudrate", 2147483648}}, baud, 1000000},
      {"baud as string", {{"selected_baudrate", "9600"}}, baud, 1000000},
      {"locale known", {{"locale", "en-US"}}, [](auto& s) { return SettingsMap(s.locale()); }, "en-US"},
      {"locale unknown", {{"locale", "fr-FR"}}, [](auto& s) { return SettingsMap(s.locale()); }, "zh-CN"},
      {"smoothing as number", {{"smoothing", 0}}, [](auto& s) { return SettingsMap(s.smoothing()); }, true},
      {"smoothing off", {{"smoothing", false}}, [](auto& s) { return SettingsMap(s.smoothing()); }, false},
      {"factor clamped", {{"smoothing_factor", 0.001}}, [](auto& s) { return SettingsMap(s.smoothingFactor()); }, 0.01},
      {"anti-aliasing off", {{"anti_aliasing", false}}, [](auto& s) { return SettingsMap(s.antiAliasing()); }, false},
      {"legend as string", {{"legend_speed", "false"}}, [](auto& s) { return SettingsMap(s.legendSpeed()); }, true},
      {"division unknown", {{"x_div_value", "3s"}}, [](auto& s) { return SettingsMap(s.xDivValue()); }, "1s"},
      {"division known", {{"x_div_value", "0.2s"}}, [](auto& s) { return SettingsMap(s.xDivValue()); }, "0.2s"},
      {"empty port", {{"selected_port", ""}}, [](auto& s) { return SettingsMap(s.selectedPort()); }, ""},
      {"port", {{"selected_port", "COM7"}}, [](auto& s) { return SettingsMap({s.selectedPort(), s.currentPort()}); },
       {"COM7", "COM7"}},
      {"five names", {{"series_draw_order", {"position", "load", "speed", "temperature", "current"}}}, order, defaultOrder},
      {"seven names",
       {{"series_draw_order", {"position", "load", "speed", "temperature", "current", "voltage", "load"}}}, order,
       defaultOrder},
      {"repeated name", {{"series_draw_order", {"position", "load", "load", "temperature", "current", "voltage"}}}, order,
       defaultOrder},
      {"not all strings", {{"series_draw_order", {"position", "load", 3, "temperature", "current", "voltage"}}}, order,
       defaultOrder},
      {"another order", {{"series_draw_order", {"voltage", "current", "temperature", "speed", "load", "position"}}}, order,
       {"voltage", "current", "temperature", "speed", "load", "position"}},
  };
  // The file must be in place before make(), because the store reads it only at construction.
  for (const auto& c : cases) {
    settings.stored = c.stored;
    const auto& s = make();
    EXPECT_EQ(c.field(s), c.expected) << c.name;
    // Each row tears the store down, so the next make() reads that row's file afresh.
    destroy();
  }
}

// Both "position" and "speed" are hidden, so the stored "speed" axis cannot stay. The first
// visible name in the default order is "temperature" ("position" is hidden). The stored order
// would have given "load" instead.
TEST_F(StoreSettings, AStoredYAxisSeriesIsMadeVisibleAgainstTheDefaultDrawOrder) {
  // The stored order would give "load"; it is read only after the y axis.
  settings.stored = {{"legend_position", false},
                     {"legend_speed", false},
                     {"current_y_axis_series", "speed"},
                     {"series_draw_order", {"load", "speed", "position", "temperature", "current", "voltage"}}};
  auto& s = make();
  EXPECT_EQ(s.currentYAxisSeries(), "temperature");
  EXPECT_EQ(s.seriesDrawOrder().front(), "load");
}

TEST_F(StoreSettings, AFreshFileHoldsTheTwentySixMembersInOrderWithTheirNumberKinds) {
  auto& s = make();
  s.commit();
  // commit() starts the 250 ms debounce: at 249 ms nothing has been written.
  advanceMs(249);
  EXPECT_TRUE(settings.writes.empty());
  // The single write lands exactly at 250 ms.
  advanceMs(1);
  ASSERT_EQ(settings.writes.size(), 1u);
  const auto& written = settings.writes[0];
  EXPECT_THAT(keysOf(written), ElementsAreArray(kWrittenKeys));
  // Rates, the baud rate and the cache size are written as JSON integers.
  for (const char* key : {"selected_baudrate", "data_cache_size", "servo_management_freq", "servo_debug_freq",
                          "data_update_freq"}) {
    EXPECT_TRUE(written[key].is_number_integer()) << key;
  }
  // These are written as JSON reals even when whole, as with auto_scan_start's 2048.0.
  for (const char* key : {"line_width", "smoothing_factor", "auto_scan_start", "auto_step_count"}) {
    EXPECT_TRUE(written[key].is_number_float()) << key;
  }
  // encodeSettings pretty-prints with a two-space indent and one member per line, in the order the
  // map holds them.
  EXPECT_TRUE(encodeSettings(written).starts_with(
      "{\n  \"selected_port\": \"\",\n  \"selected_baudrate\": 1000000,\n  \"locale\": \"zh-CN\",\n  \"line_width\": 1.5,\n"));
}

// Unknown members ("window", "zz") and a known member already in the file keep their positions.
// Known members missing from the file are appended after them, starting with "selected_port".
TEST_F(StoreSettings, UnknownMembersKeepTheirPlaceAndAMemberDeletedByHandComesBack) {
  settings.stored = {{"window", {{"w", 800}}}, {"locale", "en-US"}, {"zz", "端"}};
  auto& s = make();
  s.setLocale("zh-CN");
  advanceMs(250);
  ASSERT_EQ(settings.writes.size(), 1u);
  auto keys = keysOf(settings.writes[0]);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
            (std::vector<std::string>{"window", "locale", "zz", "selected_port"}));
  // A nested unknown object is written back unchanged.
  EXPECT_EQ(settings.writes[0]["window"], (SettingsMap{{"w", 800}}));
  EXPECT_EQ(settings.writes[0]["locale"], "zh-CN");

  // The member is removed from the file by hand while the store runs.
  settings.stored.erase("line_width");
  s.commit();
  advanceMs(250);
  ASSERT_EQ(settings.writes.size(), 2u);
  // The second write shows the writer merges into the file as it stands at write time, so the
  // erased member comes back, at the end.
  EXPECT_EQ(keysOf(settings.writes[1]).back(), "line_width");
  // Non-ASCII text in an unknown member survives the rewrite.
  EXPECT_EQ(settings.writes[1]["zz"], "端");
}

// The port the file keeps: the user's choice, else the port in use; a stored port is never replaced by
// none. Each row starts the store on `stored`, lists `listed`, changes a setting and reads the file.
TEST_F(StoreSettings, TheChosenPortStaysInTheFileWhateverIsListed) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::vector<std::string> listed;
    std::optional<std::string> storedMeanwhile;  // written by hand while the store runs
    std::string written;
  };
  // A chosen port beats whatever is listed, even an empty list. Without a choice, the listed port
  // is written. With neither, "" is written. With neither but a port written meanwhile by hand,
  // that port is kept rather than replaced by "".
  const std::vector<Case> cases{
      {"the adapter unplugged", "COM7", {}, std::nullopt, "COM7"},
      {"another adapter plugged in", "COM7", {"COM3"}, std::nullopt, "COM7"},
      {"no choice, a port listed", std::nullopt, {"COM3"}, std::nullopt, "COM3"},
      {"no choice, nothing listed", std::nullopt, {}, std::nullopt, ""},
      {"a port stored meanwhile, nothing known here", std::nullopt, {}, "COM9", "COM9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from a fresh store and an empty file, so rows cannot leak into each other.
    destroy();
    settings.stored = SettingsMap::object();
    if (c.stored) settings.stored["selected_port"] = *c.stored;
    settings.writes.clear();
    auto& s = make();
    ServoEventKind::Ports ports;
    for (const auto& name : c.listed) ports.ports.push_back(SerialPortInfo{name});
    // Request 1 is the refreshPorts sent at construction, so this event answers it.
    deliver(1, ports);
    if (c.storedMeanwhile) settings.stored["selected_port"] = *c.storedMeanwhile;
    // Any setting change triggers the save; the baud rate is then checked as proof it is this
    // save.
    s.setBaudRate(115200);
    advanceMs(250);
    ASSERT_EQ(settings.writes.size(), 1u);
    EXPECT_EQ(settings.writes[0]["selected_port"], c.written);
    EXPECT_EQ(settings.writes[0]["selected_baudrate"], 115200);
  }
}

// The changes come 20 ms apart, so the last is made at 180 ms and the clock stands at 200 ms after
// the loop. The write is due at 180 + 250 = 430 ms: 229 ms more gives 429 and nothing, 1 ms more
// gives the write.
TEST_F(StoreSettings, TenChangesWithinTheDebounceGiveOneWriteAfterTheLast) {
  auto& s = make();
  for (int i = 0; i < 10; ++i) {
    s.setXDivValue(i % 2 ? "2s" : "5s");
    advanceMs(20);
  }
  advanceMs(229);
  EXPECT_TRUE(settings.writes.empty());
  advanceMs(1);
  ASSERT_EQ(settings.writes.size(), 1u);
  // i = 9 is odd, so the last value set is "2s".
  EXPECT_EQ(settings.writes[0]["x_div_value"], "2s");
  advanceMs(10'000);
  // Once written, nothing further is saved without a change.
  EXPECT_EQ(settings.writes.size(), 1u);

  // Disposal writes what the debounce still held.
  s.setLocale("en-US");
  // destroy() writes the pending change at once, without waiting for the debounce.
  destroy();
  ASSERT_EQ(settings.writes.size(), 2u);
  EXPECT_EQ(settings.writes[1]["locale"], "en-US");
}

TEST_F(StoreSettings, TheLocaleSetterSavesAndNotifiesOnlyAChange) {
  auto& s = make();
  // Setting the locale already in use neither notifies nor schedules a write.
  EXPECT_EQ(notifications(s, [&] { s.setLocale("zh-CN"); }), 0);
  advanceMs(1000);
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_EQ(notifications(s, [&] { s.setLocale("en-US"); }), 1);
  // The translation switches as soon as the setter returns, before any save.
  EXPECT_EQ(s.tr("settings.messages.restoreSuccess"), "Settings restored to defaults");
  advanceMs(250);
  EXPECT_EQ(settings.writes.size(), 1u);
}

// restoreDefaults resets every setting except port, baud, locale and anti-aliasing. It notifies
// once and writes at once.
TEST_F(StoreSettings, RestoreDefaultsSavesAtOnceAndKeepsPortBaudLocaleAndAntiAliasing) {
  settings.stored = {{"selected_port", "COM9"},  {"selected_baudrate", 115200}, {"locale", "en-US"},
                     {"anti_aliasing", false},   {"smoothing", false},         {"line_width", 4.0},
                     {"legend_load", false},     {"x_div_value", "10s"},       {"current_y_axis_series", "speed"},
                     {"servo_debug_freq", 100}, {"auto_step_count", 9}};
  auto& s = make();
  // These three changes are still in the debounce when the restore runs. The restore's immediate
  // write takes them over, and no second write follows.
  s.setCurrentYAxisSeries("voltage");
  s.setAutoScanDelay(7);
  s.setSmoothingFactor(0.3);
  EXPECT_EQ(notifications(s, [&] { s.restoreDefaults(); }), 1);
  ASSERT_EQ(settings.writes.size(), 1u);  // no debounce
  EXPECT_EQ(s.lineWidth(), 1.5);
  EXPECT_TRUE(s.smoothing());
  EXPECT_EQ(s.smoothingFactor(), 0.85);
  EXPECT_TRUE(s.legendLoad());
  EXPECT_EQ(s.xDivValue(), "1s");
  EXPECT_EQ(s.currentYAxisSeries(), "position");
  EXPECT_EQ(s.seriesDrawOrder(), (std::vector<std::string>{"position", "temperature", "load", "voltage", "current", "speed"}));
  EXPECT_EQ(s.servoDebugFreq(), 20);
  EXPECT_EQ(s.autoStepCount(), 1.0);
  EXPECT_EQ(s.autoScanDelay(), 50.0);
  EXPECT_EQ(s.currentPort(), "COM9");
  EXPECT_EQ(s.baudRate(), 115200);
  EXPECT_EQ(s.locale(), "en-US");
  EXPECT_FALSE(s.antiAliasing());
  EXPECT_EQ(settings.writes[0]["anti_aliasing"], false);  // the file's own value, never rewritten
  EXPECT_EQ(settings.writes[0]["selected_port"], "COM9");
  // The toast is in English because the stored locale "en-US" was kept.
  EXPECT_EQ(toasts(), (std::vector<std::pair<std::string, std::string>>{{"success", "Settings restored to defaults"}}));
  advanceMs(1000);
  EXPECT_EQ(settings.writes.size(), 1u);
}

TEST_F(StoreSettings, SettersRefuseNumbersTheFileCannotHold) {
  auto& s = make();
  // A finite number is accepted as usual.
  s.setLineWidth(3);
  // NaN is refused: the value stays 3, and the later write holds 3.0.
  s.setLineWidth(std::nan(""));
  // Infinity is refused too, so the default 3300 stays.
  s.setAutoScanEnd(HUGE_VAL);
  EXPECT_EQ(s.lineWidth(), 3.0);
  EXPECT_EQ(s.autoScanEnd(), 3300.0);
  s.commit();
  advanceMs(250);
  ASSERT_EQ(settings.writes.size(), 1u);
  EXPECT_EQ(settings.writes[0]["line_width"], 3.0);
}

// A file held by another program for a moment: the save is tried again on the loop's clock, never by
// waiting on the loop, and changes made meanwhile go with the next try instead of trying on their own.
TEST_F(StoreSettings, AFailedSaveIsTriedAgainFromATimerAtMostOncePerPause) {
  auto& s = make();
  // From here on every write to the fake storage fails, but each attempt is still recorded in
  // writes.
  settings.failWrites = true;
  s.setLineWidth(3);
  s.commit();
  advanceMs(250);
  ASSERT_EQ(settings.writes.size(), 1u);
  // These commits during the retry wait start no writes of their own; the next try carries only
  // the latest value.
  for (double width : {4.0, 5.0, 6.0}) {
    s.setLineWidth(width);
    s.commit();
  }
  // The first retry comes 125 ms after the failed save, not sooner.
  advanceMs(124);
  EXPECT_EQ(settings.writes.size(), 1u);
  advanceMs(1);
  ASSERT_EQ(settings.writes.size(), 2u);
  EXPECT_EQ(settings.writes.back()["line_width"], 6.0);
  // Three more retries 125 ms apart bring the total to five attempts: the save plus four retries.
  advanceMs(3 * 125);
  EXPECT_EQ(settings.writes.size(), 5u);
  // Five tries in all; then the save waits for the next change (or the exit).
  advanceMs(1000);
  EXPECT_EQ(settings.writes.size(), 5u);
  settings.failWrites = false;
  // With writes working again, a commit goes back to the normal 250 ms debounce.
  s.commit();
  advanceMs(250);
  EXPECT_EQ(settings.writes.size(), 6u);
  // A successful write replaces the fake's stored content.
  EXPECT_EQ(settings.stored["line_width"], 6.0);
  advanceMs(1000);
  EXPECT_EQ(settings.writes.size(), 6u);

  // Held when the store goes: the exit's write is the last.
  settings.failWrites = true;
  s.setLineWidth(2);
  s.commit();
  advanceMs(250);
  // The write at 250 ms (the seventh) fails and leaves a retry pending. destroy() makes the eighth
  // write and cancels the retry timer, so no timer remains.
  destroy();
  EXPECT_EQ(settings.writes.size(), 8u);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(StoreSettings, AFailedWriteKeepsThePreviousFileAndLosesNothingInMemory) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "store_settings_failed_write";
  fs::remove_all(folder);
  const fs::path file = folder / "settings.json";
  // A real file-backed storage on a temporary folder replaces the fixture's fake for this test.
  FileSettingsStorage storage{file};
  storage.write(SettingsMap{{"line_width", 2.0}, {"keep", true}});
  // Reads the whole file in binary, so a comparison catches any changed byte.
  const auto contents = [&] {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string before = contents();
  // The store is built by hand, so that it gets this real storage instead of the fixture's fake.
  store = std::make_unique<AppStore>(AppStore::Deps{loop, wallClock, bridge, storage, dialog, reader});
  auto& s = *store;
  EXPECT_EQ(s.lineWidth(), 2.0);

  // Blocking the path settings.json.tmp with a non-empty directory makes every save fail.
  fs::create_directories(fs::path(file).concat(".tmp") / "held");  // the new text has nowhere to go
  s.setLineWidth(6);
  s.commit();
  // 250 ms for the debounced save, then four retries at 125 ms each, for 750 ms in all.
  advanceMs(250 + 4 * 125);  // the save and its four later tries
  EXPECT_EQ(contents(), before);
  // The value in memory is kept although no save succeeded.
  EXPECT_EQ(s.lineWidth(), 6.0);

  // Still pending after the last try: nothing is written without a change or the exit, and the exit
  // writes it.
  fs::remove_all(fs::path(file).concat(".tmp"));
  // Unblocking the path alone does not start a write: the retries are used up and no change was
  // made.
  advanceMs(1000);
  EXPECT_EQ(contents(), before);
  destroy();
  // The exit's write carries the new value and keeps the member the store does not know.
  EXPECT_EQ(storage.read()["line_width"], 6.0);
  EXPECT_EQ(storage.read()["keep"], true);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvantis::state::testing
