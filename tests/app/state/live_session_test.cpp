// The live session on its own: the host names the servo to follow and hears every stop made here; a
// replaced session's late answers change nothing; a port closing mid-session or disposal ends it.
#include <gtest/gtest.h>

#include <optional>

#include "app/state/live_session.hpp"
#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class FakeLiveHost final : public LiveSessionHost {
 public:
  std::optional<std::int64_t> liveServo() override { return servo; }
  double sliderPosition() const override { return 1234; }
  void liveSessionStopped() override { ++stopped; }
  std::optional<std::int64_t> servo = 1;
  int stopped = 0;
};

RealtimeSample sampleAt(std::int64_t us, std::int64_t position = 100) {
  RealtimeSample s;
  s.servoId = 1;
  s.timestampUs = us;
  s.position = position;
  return s;
}

class LiveSessionAlone : public ConcernTest {
 protected:
  LiveSessionAlone() {
    store.open = true;
    store.view = "realtime-plot";
  }
  ~LiveSessionAlone() override { session.stopTimers(); }

  std::vector<BridgeArgument> lastStartArgs() const { return bridge.callsOf("startRealtime").back().args; }
  RequestId lastStart() const { return bridge.callsOf("startRealtime").back().id; }
  void started(RequestId id, std::int64_t servo = 1) { session.handleEvent(id, Kind::RealtimeStarted{servo, 20}); }

  FakeLiveHost host;
  LiveSession session{loop, bridge, store, changes, host};
};

// stopDebug asks the bridge to stop the session it started, stopLocally asks nothing (the bridge stops
// it itself); both tell the host. The bridge's own end tells no one and, off the page, starts nothing.
TEST_F(LiveSessionAlone, EveryStopHereReachesTheHost) {
  struct Case {
    const char* name;
    void (LiveSession::*stop)();
    std::size_t stopRequests;
  };
  for (const auto& c : {Case{"stopDebug", &LiveSession::stopDebug, 1}, Case{"stopLocally", &LiveSession::stopLocally, 0}}) {
    const auto stopsBefore = bridge.countOf("stopRealtime");
    host.stopped = 0;
    session.ensureDebugRunning();
    const auto id = lastStart();
    started(id);
    ASSERT_TRUE(session.debugRunning()) << c.name;
    (session.*c.stop)();
    EXPECT_FALSE(session.debugRunning()) << c.name;
    EXPECT_EQ(host.stopped, 1) << c.name;
    ASSERT_EQ(bridge.countOf("stopRealtime") - stopsBefore, c.stopRequests) << c.name;
    if (c.stopRequests) {
      EXPECT_EQ(bridge.callsOf("stopRealtime").back().args, (std::vector<BridgeArgument>{std::int64_t(id)}));
    }
    EXPECT_EQ(loop.pendingCount(), 0u) << c.name;  // the watchdog and the feedback timer are gone
  }

  session.ensureDebugRunning();
  started(lastStart());
  store.view = "dashboard";
  session.handleEvent(lastStart(), Kind::RealtimeStopped{1});
  loop.runUntilIdle();
  EXPECT_FALSE(session.debugRunning());
  EXPECT_EQ(host.stopped, 1);
  EXPECT_EQ(bridge.countOf("startRealtime"), 3u);
}

// A new servo or rate replaces the session; the answers of the one it replaced are stale.
TEST_F(LiveSessionAlone, AReplacedSessionsLateAnswersChangeNothing) {
  values.setServoDebugFreq(0);
  session.ensureDebugRunning();
  EXPECT_EQ(lastStartArgs(), (std::vector<BridgeArgument>{std::int64_t{1}, std::int64_t{1}}));
  const auto first = lastStart();
  session.ensureDebugRunning();  // the same start in progress: nothing new
  EXPECT_EQ(bridge.countOf("startRealtime"), 1u);

  host.servo = 2;
  values.setServoDebugFreq(5000);
  session.ensureDebugRunning();
  EXPECT_EQ(bridge.callsOf("stopRealtime").back().args, (std::vector<BridgeArgument>{std::int64_t(first)}));
  EXPECT_EQ(lastStartArgs(), (std::vector<BridgeArgument>{std::int64_t{2}, std::int64_t{1000}}));

  started(first);
  session.handleEvent(first, Kind::RealtimeSamples{{sampleAt(1000)}});
  session.handleEvent(first, Kind::RealtimeStopped{1});
  loop.runUntilIdle();
  EXPECT_FALSE(session.debugRunning());
  EXPECT_TRUE(session.starting());
  EXPECT_TRUE(session.chartDataSource().isEmpty());
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);

  started(lastStart(), 2);
  session.handleEvent(lastStart(), Kind::RealtimeSamples{{sampleAt(1000, 55)}});
  EXPECT_TRUE(session.debugRunning());
  EXPECT_EQ(session.feedbackNotifier.value().position, 55.0);
  // Without a servo to follow nothing starts, and the running session stays.
  host.servo.reset();
  session.ensureDebugRunning();
  EXPECT_TRUE(session.debugRunning());
}

// The port closing mid-session stops it on the next ensure, the watchdog ends itself with the port gone,
// and after disposal a scheduled start and late samples do nothing.
TEST_F(LiveSessionAlone, APortClosedMidSessionOrDisposalEndsIt) {
  session.ensureDebugRunning();
  const auto id = lastStart();
  started(id);
  store.open = false;
  advanceMs(500);  // the watchdog's tick sees no port
  EXPECT_EQ(loop.pendingCount(), 0u);
  EXPECT_TRUE(session.debugRunning());
  session.ensureDebugRunning();
  EXPECT_FALSE(session.debugRunning());
  EXPECT_EQ(host.stopped, 1);
  EXPECT_EQ(bridge.countOf("stopRealtime"), 1u);
  session.ensureDebugRunning();  // nothing left to stop
  EXPECT_EQ(bridge.countOf("stopRealtime"), 1u);

  store.open = true;
  session.ensureDebugRunning();
  const auto second = lastStart();
  started(second);
  host.servo = 2;  // a scheduled ensure would replace the session
  session.scheduleEnsure();
  store.disposed = true;
  loop.runUntilIdle();
  EXPECT_EQ(bridge.countOf("startRealtime"), 2u);
  int published = 0;
  auto feedback = session.feedbackNotifier.addListener([&] { ++published; });
  session.handleEvent(second, Kind::RealtimeSamples{{sampleAt(1000)}});
  EXPECT_EQ(published, 0);
}

}  // namespace
}  // namespace corvantis::state::testing
