// The bus scan, the servo list and its merges, the selection and the status poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Toasts = std::vector<std::pair<std::string, std::string>>;

// Builds a list entry for `id` with every other field fixed, so two records made with the same id,
// position and status compare as unchanged when the store merges a status.
ServoListItem record(std::int64_t id, std::int64_t position = 2048, std::string status = "正常") {
  return ServoListItem{id, "Unknown", "v1.2", position, 31.0, 5, std::move(status)};
}

// Collects the ids in list order, so `ElementsAre` checks both membership and order.
std::vector<std::int64_t> idsOf(const AppStore& s) {
  std::vector<std::int64_t> ids;
  for (const auto& servo : *s.servos()) ids.push_back(servo.id);
  return ids;
}

class ServoList : public StoreTest {
 protected:
  // The listener is kept in `subscription` so it stays registered for the whole test, and every
  // store notification is counted in `notifications`.
  AppStore& start() {
    auto& s = make();
    subscription = s.addListener([this] { ++notifications; });
    return s;
  }
  // A Connected event is what makes the store count as connected; its request id 900 is unrelated
  // to any scan id.
  void open() { deliver(900, ServoEventKind::Connected{"COM3", 1000000}); }
  // The user's scan: its request id, which its events carry.
  RequestId startScanning() {
    store->startScan();
    return bridge.callsOf("startScan").back().id;
  }
  // A whole scan that finds `ids`.
  void scan(std::vector<std::int64_t> ids) {
    // Runs started, one `ServoFound` per id in the given order, then completion with `ids.size()`
    // as the found count.
    const auto scanId = startScanning();
    deliver(scanId, ServoEventKind::ScanStarted{});
    for (auto id : ids) deliver(scanId, ServoEventKind::ServoFound{record(id)});
    // The completion's found-id list is left empty, so the list the tests see comes from the
    // `ServoFound` events alone.
    deliver(scanId, ServoEventKind::ScanComplete{true, {}, static_cast<std::int64_t>(ids.size())});
  }
  // Keeps only "info" toasts, so warnings raised by other steps do not disturb the auto-select
  // checks.
  Toasts infoToasts() const {
    Toasts out;
    for (const auto& toast : toasts()) {
      if (toast.first == "info") out.push_back(toast);
    }
    return out;
  }

  Subscription subscription;
  int notifications = 0;
};

// A refused scan when disconnected raises a warning toast; while the upgrade flag is set it is
// refused with no bridge call.
TEST_F(ServoList, AScanAsksTheBridgeOnlyWhenConnectedIdleAndNoUpgradeRuns) {
  auto& s = start();
  s.startScan();
  EXPECT_EQ(bridge.countOf("startScan"), 0u);
  EXPECT_EQ(toasts(), (Toasts{{"warning", "请先连接串口"}}));

  open();
  // Writes the store's private flag directly, so an upgrade is in effect without running one.
  Access::firmwareUpgrading(s) = true;
  s.startScan();
  EXPECT_EQ(bridge.countOf("startScan"), 0u);
  Access::firmwareUpgrading(s) = false;

  s.startScan();
  EXPECT_EQ(bridge.countOf("startScan"), 1u);
  EXPECT_FALSE(s.scanning());  // until the bridge says it started
  deliver(bridge.callsOf("startScan").back().id, ServoEventKind::ScanStarted{});
  // Once `ScanStarted` has arrived, a second press sends no second request and the count stays 1.
  s.startScan();
  EXPECT_EQ(bridge.countOf("startScan"), 1u);
}

TEST_F(ServoList, TheFirstServoFoundIsSelectedWithOneToastWhenNothingIsSelected) {
  auto& s = start();
  open();
  const auto scanId = startScanning();
  deliver(scanId, ServoEventKind::ScanStarted{});
  EXPECT_TRUE(s.scanning());
  // The first field of `ScanProgress` becomes `scanCurrentId`, here 4; the other two fields are
  // not checked.
  deliver(scanId, ServoEventKind::ScanProgress{4, 5, 254});
  EXPECT_EQ(s.scanCurrentId(), 4);
  deliver(scanId, ServoEventKind::ServoFound{record(5)});
  // Only the first servo found is auto-selected; 17 leaves the selection at 5.
  deliver(scanId, ServoEventKind::ServoFound{record(17)});
  deliver(scanId, ServoEventKind::ScanComplete{true, {5, 17}, 2});
  EXPECT_FALSE(s.scanning());
  EXPECT_THAT(idsOf(s), ElementsAre(5, 17));
  EXPECT_EQ(s.scanFoundCount(), 2);
  EXPECT_EQ(s.selectedServoId(), 5);
  EXPECT_EQ(infoToasts(), (Toasts{{"info", "已自动选中舵机 ID: 5"}}));
}

TEST_F(ServoList, ANewScanKeepsTheSelectionAndEmptiesTheFirmwareSelection) {
  auto& s = start();
  open();
  scan({1, 5});
  s.selectServo(5);
  Access::firmwareSelection(s) = {1, 5};
  // Letting 2000 ms pass expires the first scan's toast, so the empty check below sees only the
  // second scan.
  advanceMs(2000);  // the first scan's toast is gone

  const auto scanId = startScanning();
  // `ScanStarted` clears the list, the firmware selection and the found count, and resets the
  // current id to 1.
  deliver(scanId, ServoEventKind::ScanStarted{});
  EXPECT_TRUE(s.servos()->empty());
  EXPECT_TRUE(s.firmwareSelection().empty());
  EXPECT_EQ(s.scanFoundCount(), 0);
  EXPECT_EQ(s.scanCurrentId(), 1);
  deliver(scanId, ServoEventKind::ServoFound{record(1)});
  deliver(scanId, ServoEventKind::ScanComplete{true, {1}, 1});
  // Selection 5 survives even though the new list holds only 1, and because something is selected
  // no auto-select toast appears.
  EXPECT_EQ(s.selectedServoId(), 5);
  EXPECT_THAT(infoToasts(), IsEmpty());
}

TEST_F(ServoList, CancellingEndsTheScanAtOnce) {
  auto& s = start();
  open();
  // Cancel reaches the bridge even with no scan running.
  s.cancelScan();
  EXPECT_EQ(bridge.countOf("cancelScan"), 1u);
  const auto scanId = startScanning();
  deliver(scanId, ServoEventKind::ScanStarted{});
  const int before = notifications;
  // Cancel clears `scanning` and notifies exactly once without waiting for the bridge; the later
  // `ScanCancelled` changes nothing.
  s.cancelScan();
  EXPECT_EQ(bridge.countOf("cancelScan"), 2u);
  EXPECT_FALSE(s.scanning());
  EXPECT_EQ(notifications, before + 1);
  deliver(scanId, ServoEventKind::ScanCancelled{});
  EXPECT_FALSE(s.scanning());
}

// Cancel, then scan again before the bridge has ended the first: the first scan's end and the cancel's
// own event come during the second and change nothing; its own events still count.
TEST_F(ServoList, AGivenUpScansLateEventsLeaveTheNextScanRunning) {
  auto& s = start();
  open();
  scan({1, 2});
  const auto first = startScanning();
  deliver(first, ServoEventKind::ScanStarted{});
  s.cancelScan();
  const auto cancel = bridge.callsOf("cancelScan").back().id;
  const auto second = startScanning();
  // Distinct ids are required, or the first scan's late events would be taken as the second
  // scan's.
  ASSERT_NE(second, first);
  deliver(second, ServoEventKind::ScanStarted{});
  deliver(second, ServoEventKind::ServoFound{record(1)});
  // Each late event carries either the given-up scan's id or the cancel call's id, and after every
  // one the store must still show the second scan running with list {1} and current id 1.
  const std::vector<std::pair<RequestId, ServoEventKind>> late{
      {first, ServoEventKind::ServoFound{record(9)}},
      {first, ServoEventKind::ScanProgress{10, 11, 254}},
      {first, ServoEventKind::ScanCancelled{}},
      {cancel, ServoEventKind::ScanCancelled{}},
      {first, ServoEventKind::ScanStarted{}},
      {first, ServoEventKind::ScanComplete{true, {9}, 1}}};
  for (const auto& [id, kind] : late) {
    deliver(id, kind);
    EXPECT_TRUE(s.scanning()) << kind.toString();
    EXPECT_THAT(idsOf(s), ElementsAre(1)) << kind.toString();
    EXPECT_EQ(s.scanCurrentId(), 1) << kind.toString();
  }
  // The status poll stays off and the scan button does not start the scan over.
  s.startScan();
  // A press during the running scan makes no new bridge call, so the last recorded call is still
  // the second scan.
  EXPECT_EQ(bridge.callsOf("startScan").back().id, second);
  deliver(second, ServoEventKind::ServoFound{record(2)});
  deliver(second, ServoEventKind::ScanComplete{true, {1, 2}, 2});
  EXPECT_FALSE(s.scanning());
  EXPECT_THAT(idsOf(s), ElementsAre(1, 2));
}

TEST_F(ServoList, AStatusMergesIntoANewListAndOnlyAChangeNotifies) {
  auto& s = start();
  open();
  scan({1, 5});
  // Keeps the shared list pointer, so identity shows whether a merge built a new list.
  const auto before = s.servos();
  int seen = notifications;

  // A status equal to the scanned record neither notifies nor replaces the list; status events
  // merge whatever request id they carry.
  deliver(2, ServoEventKind::Status{record(5)});
  EXPECT_EQ(notifications, seen);
  EXPECT_EQ(s.servos(), before);

  // A changed position and status give one notification and a new list in the same order, while
  // the old list object stays as it was.
  deliver(3, ServoEventKind::Status{record(5, 1000, "过载")});
  EXPECT_EQ(notifications, ++seen);
  EXPECT_THAT(idsOf(s), ElementsAre(1, 5));
  EXPECT_EQ((*s.servos())[1].position, 1000);
  EXPECT_EQ((*s.servos())[1].status, "过载");
  EXPECT_EQ((*before)[1].position, 2048);  // a page holding the old list sees it unchanged

  // An unknown id joins the list, but not while a scan runs.
  deliver(4, ServoEventKind::Status{record(9)});
  EXPECT_THAT(idsOf(s), ElementsAre(1, 5, 9));
  const auto scanId = startScanning();
  deliver(scanId, ServoEventKind::ScanStarted{});
  deliver(scanId, ServoEventKind::ServoFound{record(1)});
  // While a scan runs, a status for 9, which this scan has not found, is not added; a status for
  // the found id 1 still merges.
  deliver(6, ServoEventKind::Status{record(9)});
  EXPECT_THAT(idsOf(s), ElementsAre(1));
  deliver(7, ServoEventKind::Status{record(1, 7)});
  EXPECT_EQ((*s.servos())[0].position, 7);

  // A temperature that is not a number never equals itself.
  auto unread = record(1, 7);
  unread.temperature = std::numeric_limits<double>::quiet_NaN();
  deliver(8, ServoEventKind::Status{unread});
  // Counting restarts after the first NaN delivery, so only the second, identical status is
  // measured.
  seen = notifications;
  deliver(9, ServoEventKind::Status{unread});
  EXPECT_EQ(notifications, seen + 1);
}

TEST_F(ServoList, AStatusDropsFirmwareSelectionsNoLongerListed) {
  auto& s = start();
  open();
  scan({1, 5});
  // Ids 5 and 40 are written directly; after the merge only 5, which is listed, remains, and the
  // revision rises by exactly one.
  Access::firmwareSelection(s) = {5, 40};
  const auto revision = s.firmwareRevision.value();
  deliver(2, ServoEventKind::Status{record(5, 100)});
  EXPECT_THAT(s.firmwareSelection(), ElementsAre(5));
  EXPECT_EQ(s.firmwareRevision.value(), revision + 1);
}

// `listed` is scanned, `selected` overrides whatever the scan auto-selected, `tapped` is passed to
// `selectServo`, and `after` is the selection expected afterwards.
struct TapCase {
  const char* name;
  std::vector<std::int64_t> listed;
  std::optional<std::int64_t> selected;
  std::int64_t tapped;
  std::optional<std::int64_t> after;
};

void PrintTo(const TapCase& c, std::ostream* out) { *out << c.name; }

class Tap : public ServoList, public ::testing::WithParamInterface<TapCase> {};

TEST_P(Tap, SelectsTogglesOrKeeps) {
  const auto& c = GetParam();
  auto& s = start();
  open();
  scan(c.listed);
  Access::selectedServoId(s) = c.selected;
  s.selectServo(c.tapped);
  EXPECT_EQ(s.selectedServoId(), c.after);
}

// Tapping the selected servo clears it only when the list holds more than one servo; a lone
// selected servo stays selected.
INSTANTIATE_TEST_SUITE_P(Cases, Tap,
                         ::testing::Values(TapCase{"TheOnlyServoStaysSelected", {3}, 3, 3, 3},
                                           TapCase{"TheSelectedOfTwoIsCleared", {3, 4}, 3, 3, std::nullopt},
                                           TapCase{"AnotherIsSelected", {3, 4}, 3, 4, 4},
                                           TapCase{"NothingSelectedSelectsIt", {3, 4}, std::nullopt, 4, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// No connection or scan is needed; activating 4 selects it even though it is not listed.
TEST_F(ServoList, ActivatingAnotherServoForgetsTheFieldsBeingEdited) {
  auto& s = start();
  Access::dirtyParameterFields(s) = {"positionP"};
  // An empty id is a no-op: no notification and the edited fields are kept.
  s.activateServo(std::nullopt);
  EXPECT_EQ(notifications, 0);
  EXPECT_THAT(s.dirtyParameterFields(), ElementsAre("positionP"));
  // Activating an id selects it and clears the edited fields with a single notification.
  s.activateServo(4);
  EXPECT_EQ(s.selectedServoId(), 4);
  EXPECT_TRUE(s.dirtyParameterFields().empty());
  EXPECT_EQ(notifications, 1);
}

struct ValidCase {
  const char* name;
  std::vector<std::int64_t> listed;
  std::optional<std::int64_t> selected;
  std::optional<std::int64_t> valid;
  // The expected warning for the toasting call, when one is expected.
  const char* warning;  // null: none
};

void PrintTo(const ValidCase& c, std::ostream* out) { *out << c.name; }

class ValidServo : public ServoList, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(ValidServo, GivesTheServoCommandsMayUse) {
  const auto& c = GetParam();
  auto& s = start();
  open();
  // An empty `listed` skips the scan, so the list stays empty.
  if (!c.listed.empty()) scan(c.listed);
  Access::selectedServoId(s) = c.selected;
  advanceMs(2000);  // earlier toasts are gone

  // Without toasting the check gives the same id as with it, and never raises a toast.
  EXPECT_EQ(Access::validSelectedServoId(s, false), c.valid);
  EXPECT_THAT(toasts(), IsEmpty());
  EXPECT_EQ(Access::validSelectedServoId(s, true), c.valid);
  if (c.warning) {
    EXPECT_EQ(toasts(), (Toasts{{"warning", c.warning}}));
  } else {
    EXPECT_THAT(toasts(), IsEmpty());
  }
}

// With an empty list the selected id 7 is returned unchecked; with a non-empty list an unlisted or
// missing selection gives no id and a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidServo,
    ::testing::Values(ValidCase{"NothingSelected", {1}, std::nullopt, std::nullopt, "请先在舵机管理中选择要操作的舵机"},
                      ValidCase{"NoLongerListed", {1, 2}, 7, std::nullopt, "选中的舵机不在当前舵机列表中，请重新扫描并选择舵机"},
                      ValidCase{"Listed", {1, 2}, 2, 2, nullptr},
                      ValidCase{"AnEmptyListTakesItAsItIs", {}, 7, 7, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The status poll.

class StatusPoll : public ServoList {
 protected:
  // Reads the fake loop's clock in milliseconds, so poll times are exact.
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count();
  }
  std::vector<BridgeCall> reads() const { return bridge.callsOf("readStatus"); }
  // Every status read answered as soon as the bridge gets to it.
  void answerAtOnce() {
    bridge.onRequest = [this](const BridgeCall& call) {
      if (call.op != "readStatus") return;
      // The reply reuses the read's request id and echoes the servo id from `args[0]`, so the
      // store can match it to the read.
      bridge.deliver(ServoEvent{call.id, ServoEventKind::Status{record(std::get<std::int64_t>(call.args[0]))}});
    };
  }
};

TEST_F(StatusPoll, ThePeriodFollowsTheFrequencyFromTheNextArming) {
  // The period is 1000 / frequency in whole milliseconds (3 gives 333, 7 gives 142), and 0 and 25
  // give the 1 Hz and 10 Hz periods, so the frequency is held to 1..10.
  const std::vector<std::pair<std::int64_t, std::int64_t>> periods = {
      {1, 1000}, {3, 333}, {6, 166}, {7, 142}, {10, 100}, {0, 1000}, {25, 100}};
  for (const auto& [frequency, period] : periods) {
    SCOPED_TRACE("frequency " + std::to_string(frequency));
    // Each frequency gets a fresh store, and the old request hook is cleared first.
    destroy();
    bridge.onRequest = nullptr;
    auto& s = start();
    answerAtOnce();
    open();
    scan({2});
    s.setServoManagementFreq(frequency);
    advanceMs(500);  // the first run, still at the old rate, arms the new one
    const auto from = reads().size();
    std::vector<std::int64_t> times;
    for (int i = 0; i < 3; ++i) {
      // Steps 1 ms at a time until one more read than already timed appears, giving up after 2000
      // ms, and records when each of three reads went out.
      for (int waited = 0; reads().size() == from + times.size() && waited < 2000; ++waited) advanceMs(1);
      times.push_back(nowMs());
    }
    EXPECT_EQ(times[1] - times[0], period);
    EXPECT_EQ(times[2] - times[1], period);
  }
}

struct PollCase {
  const char* name;
  // Changes the store, with a way to hand it bridge events.
  std::function<void(AppStore&, const std::function<void(ServoEventKind)>&)> change;
};

void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

class PollGuard : public StatusPoll, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollGuard, NoReadsGoOut) {
  auto& s = start();
  answerAtOnce();
  open();
  scan({1, 2});
  advanceMs(500);
  // Without a status answer the poll cannot step on, so the hook from `answerAtOnce` is needed for
  // two reads in 500 ms.
  ASSERT_EQ(reads().size(), 2u);  // a listed, connected dashboard is polled in list order
  EXPECT_EQ(std::get<std::int64_t>(reads()[0].args[0]), 1);
  // The change's events arrive under request id 5.
  GetParam().change(s, [this](ServoEventKind kind) { deliver(5, std::move(kind)); });
  const auto before = reads().size();
  advanceMs(2000);
  EXPECT_EQ(reads().size(), before);
}

using Deliver = const std::function<void(ServoEventKind)>&;

INSTANTIATE_TEST_SUITE_P(
    Cases, PollGuard,
    ::testing::Values(PollCase{"NotConnected", [](AppStore&, Deliver deliver) { deliver(ServoEventKind::Disconnected{}); }},
                      PollCase{"Scanning",
                               [](AppStore& s, Deliver deliver) {
                                 // Setting the store's scan id to 5 makes the `ScanStarted`
                                 // delivered under id 5 count as the store's own scan.
                                 AppStoreTestAccess::scanRequestId(s) = 5;
                                 deliver(ServoEventKind::ScanStarted{});
                               }},
                      PollCase{"Upgrading",
                               [](AppStore& s, Deliver) { AppStoreTestAccess::firmwareUpgrading(s) = true; }},
                      PollCase{"AnotherPage", [](AppStore& s, Deliver) { s.setCurrentView("system-settings"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusPoll, TwentySilentServosAtTenHertzNeverPileUpAndRaiseNoToast) {
  auto& s = start();
  // The bridge answers one request at a time; a servo that does not answer costs its 30 ms deadline.
  std::int64_t busyUntil = 0;
  int outstanding = 0;
  int mostOutstanding = 0;
  std::vector<async::Timer> answers;
  bridge.onRequest = [&](const BridgeCall& call) {
    if (call.op != "readStatus") return;
    mostOutstanding = std::max(mostOutstanding, ++outstanding);
    busyUntil = std::max(busyUntil, nowMs()) + 30;
    const auto id = std::get<std::int64_t>(call.args[0]);
    answers.push_back(loop.setTimeout(std::chrono::milliseconds(busyUntil - nowMs()), [&, call, id] {
      --outstanding;
      bridge.deliver(ServoEvent{call.id, ServoEventKind::Status{record(id, 0, "通信超时")}});
    }));
  };
  std::vector<std::string> raised;
  // Gathers every error or warning toast seen at any notification; none may appear even though
  // every answer is a timeout status.
  auto watch = s.toastsNotifier.addListener([&] {
    for (const auto& toast : *s.toastsNotifier.value()) {
      if (toast->level == ToastLevel::error || toast->level == ToastLevel::warning) raised.push_back(toast->message);
    }
  });
  s.setServoManagementFreq(10);
  open();
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 20; ++id) ids.push_back(id);
  scan(ids);

  advanceMs(60'000);
  // With twenty servos, at most twenty unanswered reads means no round begins before the previous
  // round's answers are in.
  EXPECT_LE(mostOutstanding, 20);
  // Each step takes the 600 ms of its answers and waits at most one period more.
  EXPECT_GE(reads().size(), 20u * (60'000 / 700));
  EXPECT_THAT(raised, IsEmpty());
  EXPECT_EQ((*s.servos())[19].status, "通信超时");
}

TEST_F(StatusPoll, AnErrorAnswerAlsoLetsTheNextStepGo) {
  auto& s = start();
  open();
  scan({1});
  advanceMs(500);
  ASSERT_EQ(reads().size(), 1u);
  advanceMs(1000);
  // An unanswered read holds the poll back, with no second read even after 1500 ms.
  EXPECT_EQ(reads().size(), 1u);  // still waiting for its answer
  // An Error event under the read's id counts as its answer, and it does not drop the connection.
  deliver(reads()[0].id, ServoEventKind::Error{"待处理串口命令过多，请稍后重试"});
  advanceMs(500);
  EXPECT_EQ(reads().size(), 2u);
  EXPECT_TRUE(s.connected());
}

}  // namespace
}  // namespace corvantis::state::testing
