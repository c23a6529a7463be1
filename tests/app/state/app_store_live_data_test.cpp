// The live data session on the manual clock: when it starts and stops, the chart time line, the feedback
// rate and the watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tests/app/state/store_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using namespace std::chrono_literals;
using I = std::int64_t;

RealtimeSample sample(std::uint64_t ms, std::optional<std::int64_t> us, std::int64_t position = 100) {
  RealtimeSample s;
  s.servoId = 1;
  s.timestampMs = ms;
  s.timestampUs = us;
  s.position = position;
  s.speed = 5;
  s.load = 7;
  s.voltage = 12.5;
  s.current = 30;
  s.temperature = 41;
  s.target = 2000;
  s.moving = true;
  s.status = "正常";
  return s;
}

std::vector<double> times(const chart::RealtimeChartDataSource& source) {
  std::vector<double> out;
  const auto window = source.rawSamples();
  for (std::size_t i = 0; i < window.length(); ++i) out.push_back(window.timeAt(i));
  return out;
}

class LiveDataTest : public StoreTest {
 protected:
  // On the real-time page with a port open and servo 1 listed and selected.
  AppStore& ready() {
    auto& s = make();
    Access::connected(s) = true;
    Access::selectedServoId(s) = 1;
    s.setCurrentView("realtime-plot");
    loop.runUntilIdle();
    return s;
  }
  RequestId lastStart() const { return bridge.callsOf("startRealtime").back().id; }
  // The bridge confirms the newest start.
  RequestId started(std::int64_t rate = 20) {
    const auto id = lastStart();
    deliver(id, Kind::RealtimeStarted{1, rate});
    return id;
  }
  void samples(RequestId id, std::vector<RealtimeSample> batch) { deliver(id, Kind::RealtimeSamples{std::move(batch)}); }
  static BridgeCall call(RequestId id, std::string op, std::vector<BridgeArgument> args) {
    return {id, std::move(op), std::move(args)};
  }
};

TEST_F(LiveDataTest, StartsOnlyOnThePageWithAPortOpenAndASelectedServo) {
  auto& s = make();
  Access::selectedServoId(s) = 1;
  // Another page: nothing, even when connected.
  Access::connected(s) = true;
  s.ensureDebugRunning();
  EXPECT_EQ(bridge.countOf("startRealtime"), 0u);

  // The page without an open port starts nothing.
  Access::connected(s) = false;
  s.setCurrentView("realtime-plot");
  loop.runUntilIdle();
  EXPECT_EQ(bridge.countOf("startRealtime"), 0u);

  // Nothing selected: nothing, and no warning either.
  Access::connected(s) = true;
  Access::selectedServoId(s).reset();
  s.ensureDebugRunning();
  EXPECT_EQ(bridge.countOf("startRealtime"), 0u);
  EXPECT_TRUE(toasts().empty());

  // What the connected event schedules on the page: the session starts, once.
  Access::selectedServoId(s) = 1;
  s.ensureDebugRunning();
  s.ensureDebugRunning();
  ASSERT_EQ(bridge.callsOf("startRealtime"), (std::vector{call(lastStart(), "startRealtime", {I{1}, I{20}})}));
  EXPECT_TRUE(Access::debugStarting(s));
  started();
  EXPECT_TRUE(s.debugRunning());
  EXPECT_FALSE(Access::debugStarting(s));
  s.ensureDebugRunning();
  EXPECT_EQ(bridge.countOf("startRealtime"), 1u);

  // The port went away under a running session: it is stopped.
  Access::connected(s) = false;
  const auto id = lastStart();
  s.ensureDebugRunning();
  EXPECT_EQ(bridge.callsOf("stopRealtime").back().args, (std::vector<BridgeArgument>{std::int64_t(id)}));
  EXPECT_FALSE(s.debugRunning());
}

TEST_F(LiveDataTest, ANewRateRestartsTheSessionAndRatesAboveOneThousandAreAskedAsOneThousand) {
  auto& s = ready();
  const auto first = started();
  s.setCurrentView("dashboard");
  EXPECT_EQ(bridge.callsOf("stopRealtime").back().args, (std::vector<BridgeArgument>{std::int64_t(first)}));
  EXPECT_FALSE(s.debugRunning());

  s.setServoDebugFreq(5000);
  s.setCurrentView("realtime-plot");
  loop.runUntilIdle();
  EXPECT_EQ(bridge.callsOf("startRealtime").back().args, (std::vector<BridgeArgument>{I{1}, I{1000}}));

  // A change while starting: the pending start is stopped before the new one goes out.
  const auto starting = lastStart();
  s.setServoDebugFreq(0);
  s.ensureDebugRunning();
  const auto& calls = bridge.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], call(calls[calls.size() - 2].id, "stopRealtime", {std::int64_t(starting)}));
  EXPECT_EQ(calls.back(), call(calls.back().id, "startRealtime", {I{1}, I{1}}));
}

TEST_F(LiveDataTest, SessionsFollowOneAnotherOnOneTimeLine) {
  auto& s = ready();
  auto id = started();
  // Microsecond stamps count from the session's first capture.
  samples(id, {sample(5000, 5'000'000), sample(5000, 5'000'250), sample(5001, 5'001'000)});
  EXPECT_EQ(times(s.chartDataSource()), (std::vector<double>{0, 0.00025, 0.001}));

  // The next session, whatever its clock says, starts 1 ms after the newest point.
  s.stopDebug();
  s.ensureDebugRunning();
  id = started();
  samples(id, {sample(1, 1000), sample(3, 3000)});
  const auto t = times(s.chartDataSource());
  ASSERT_EQ(t.size(), 5u);
  EXPECT_DOUBLE_EQ(t[3], 0.002);
  EXPECT_DOUBLE_EQ(t[4], 0.004);

  // Millisecond stamps: ms x 1000; a repeated stamp is spread 1e-6 s after the newest point.
  s.stopDebug();
  s.ensureDebugRunning();
  id = started();
  samples(id, {sample(9000, std::nullopt), sample(9000, std::nullopt), sample(9000, std::nullopt),
               sample(9002, std::nullopt)});
  const auto u = times(s.chartDataSource());
  ASSERT_EQ(u.size(), 9u);
  EXPECT_DOUBLE_EQ(u[5], 0.005);
  EXPECT_DOUBLE_EQ(u[6], 0.005001);
  EXPECT_DOUBLE_EQ(u[7], 0.005002);
  EXPECT_DOUBLE_EQ(u[8], 0.007);
}

TEST_F(LiveDataTest, ASampleWithABadTimeIsDroppedAndTheRestOfItsBatchIsKept) {
  auto& s = ready();
  const auto id = started();
  std::vector<std::string> loopErrors;
  loop.setErrorHook([&](std::exception_ptr) { loopErrors.push_back("error"); });
  // The second stamp lies before the session's first: its time would be below zero.
  samples(id, {sample(10, 10'000, 1), sample(9, 9'000, 2), sample(11, 11'000, 3)});
  EXPECT_EQ(times(s.chartDataSource()), (std::vector<double>{0, 0.001}));
  EXPECT_TRUE(loopErrors.empty());
  EXPECT_EQ(s.feedbackNotifier.value().position, 3);
}

TEST_F(LiveDataTest, FeedbackIsPublishedAtMostOncePerHundredMillisecondsWithTheNewestValues) {
  auto& s = ready();
  const auto id = started();
  std::vector<double> published;
  auto subscription = s.feedbackNotifier.addListener([&] { published.push_back(s.feedbackNotifier.value().position); });

  // 50 samples in 20 ms, in five batches: one publication now...
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<RealtimeSample> b;
    for (int i = 0; i < 10; ++i) {
      const int n = batch * 10 + i;
      b.push_back(sample(1000 + n, std::nullopt, n));
    }
    samples(id, std::move(b));
    advanceMs(4);
  }
  EXPECT_EQ(published, (std::vector<double>{9}));
  // ...and one at the end of the 100 ms with the newest.
  advanceMs(79);
  EXPECT_EQ(published.size(), 1u);
  advanceMs(1);
  EXPECT_EQ(published, (std::vector<double>{9, 49}));
  advanceMs(500);
  EXPECT_EQ(published.size(), 2u);
  // Long after the last publication the next one goes out at once; an empty batch publishes nothing.
  samples(id, {});
  EXPECT_EQ(published.size(), 2u);
  samples(id, {sample(2000, std::nullopt, 77)});
  EXPECT_EQ(published, (std::vector<double>{9, 49, 77}));
  const auto& f = s.feedbackNotifier.value();
  EXPECT_EQ(std::tie(f.speed, f.load, f.voltage, f.current, f.temperature, f.target, f.moving, f.status),
            std::make_tuple(5.0, 7.0, 12.5, 30.0, 41.0, 2000.0, true, std::string("正常")));
}

TEST_F(LiveDataTest, ARealtimeErrorShowsTheTimeOutFeedbackAndKeepsTheSession) {
  auto& s = ready();
  const auto id = started();
  samples(id, {sample(1000, std::nullopt, 321)});
  advanceMs(200);
  deliver(id, Kind::RealtimeError{1, 1100, std::nullopt, "通信超时"});
  const auto& f = s.feedbackNotifier.value();
  EXPECT_EQ(std::tie(f.position, f.speed, f.load, f.voltage, f.current, f.temperature, f.target, f.moving, f.status),
            std::make_tuple(321.0, 0.0, 7.0, 12.5, 0.0, 41.0, 2047.0, false, std::string("timeout")));
  EXPECT_TRUE(s.debugRunning());
  EXPECT_FALSE(s.chartDataSource().liveSegmentStartT().has_value());
}

TEST_F(LiveDataTest, ASessionTheBridgeEndedStartsAgainOnThePage) {
  auto& s = ready();
  auto id = started();
  deliver(id, Kind::RealtimeStopped{1});
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);
  EXPECT_FALSE(s.debugRunning());
  EXPECT_TRUE(Access::debugStarting(s));
  // Events of the old request change nothing now.
  samples(id, {sample(1, 1000)});
  EXPECT_TRUE(s.chartDataSource().isEmpty());

}

TEST_F(LiveDataTest, StoppingForgetsTheWaitingFeedbackThePreviewAndThePendingNotification) {
  auto& s = ready();
  const auto id = started();
  int published = 0;
  auto feedback = s.feedbackNotifier.addListener([&] { ++published; });
  samples(id, {sample(1000, std::nullopt)});
  advanceMs(10);
  samples(id, {sample(1010, std::nullopt)});  // waits for the rest of the 100 ms
  s.setPositionSlider(100);
  advanceMs(0);
  const auto inFlight = bridge.callsOf("writePosition").back().id;
  s.setPositionSlider(200);  // waits behind the write in flight, with its notification

  s.stopDebug();
  int notified = 0;
  auto subscription = s.addListener([&] { ++notified; });
  deliver(inFlight, Kind::OperationComplete{"writePosition"});
  advanceMs(200);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(bridge.countOf("writePosition"), 1u);
  EXPECT_FALSE(Access::watchdogActive(s));
  // The slot is free for the next move at once.
  s.setPositionSlider(300);
  advanceMs(0);
  EXPECT_EQ(bridge.countOf("writePosition"), 2u);
}

struct WatchdogCase {
  const char* name;
  bool proxyActive;
  bool proxyFailed;
  bool restarts;
};

class WatchdogTest : public LiveDataTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, AStallOverEighteenHundredMillisecondsRestartsUnlessTheProxyStillRunsIt) {
  auto& s = ready();
  bridge.realtimeRequestActive = GetParam().proxyActive;
  bridge.failed = GetParam().proxyFailed;
  const auto id = started();
  advanceMs(100);
  samples(id, {sample(1, 1000)});
  // Ticks every 500 ms from the start; the one at 2000 ms is the first more than 1800 ms after the samples.
  advanceMs(1899);
  EXPECT_EQ(bridge.countOf("stopRealtime"), 0u);
  advanceMs(1);
  if (!GetParam().restarts) {
    advanceMs(10'000);
    EXPECT_EQ(bridge.countOf("stopRealtime"), 0u);
    EXPECT_TRUE(s.debugRunning());
    return;
  }
  ASSERT_EQ(bridge.callsOf("stopRealtime").size(), 1u);
  EXPECT_EQ(bridge.callsOf("stopRealtime")[0].args, (std::vector<BridgeArgument>{std::int64_t(id)}));
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);
  EXPECT_GT(bridge.callsOf("startRealtime")[1].id, bridge.callsOf("stopRealtime")[0].id);
  EXPECT_FALSE(s.debugRunning());
  EXPECT_TRUE(Access::debugStarting(s));
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchdogTest,
                         ::testing::Values(WatchdogCase{"NoProxyRequest", false, false, true},
                                           WatchdogCase{"ProxyStillPolls", true, false, false},
                                           WatchdogCase{"ProxyFailed", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveDataTest, AStartThatIsNotConfirmedIsRetriedAfterTwelveHundredMilliseconds) {
  auto& s = ready();
  const auto first = lastStart();
  // The refusal shows as a toast; the watchdog tries again.
  deliver(first, Kind::Error{"未连接到串口"});
  advanceMs(1499);
  EXPECT_EQ(bridge.countOf("startRealtime"), 1u);
  advanceMs(1);
  EXPECT_EQ(bridge.callsOf("stopRealtime").back().args, (std::vector<BridgeArgument>{std::int64_t(first)}));
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);
  EXPECT_EQ(toasts(), (std::vector<std::pair<std::string, std::string>>{{"error", "未连接到串口"}}));

  // Off the page or without a port the watchdog ends itself and restarts nothing.
  Access::connected(s) = false;
  advanceMs(500);
  EXPECT_FALSE(Access::watchdogActive(s));
  advanceMs(5000);
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);
}

}  // namespace
}  // namespace corvantis::state::testing
