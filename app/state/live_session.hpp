#pragma once
// Owns the live data session: one real-time request while the real-time page is shown and a port is
// open, the chart data source its samples go to on one time line, the feedback for the page (at most
// every 100 ms) and the watchdog that starts a stalled session again. Asks the store for the shown
// page, whether a port is open and the session rate; its host for the servo to follow, the slider's
// position and to end what rides on the session.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/chart/realtime_chart_data_source.hpp"
#include "app/models/realtime_sample.hpp"
#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class LiveSessionHost {
 public:
  // The selected servo when a session may follow it.
  virtual std::optional<std::int64_t> liveServo() = 0;
  virtual double sliderPosition() const = 0;
  // The session stopped here: the slider's preview writes end with it.
  virtual void liveSessionStopped() = 0;

 protected:
  ~LiveSessionHost() = default;
};

class LiveSession {
 public:
  LiveSession(async::EventLoop& loop, ServoBridge& bridge, const StoreContext& store, const Notifier& changes,
              LiveSessionHost& host)
      : _loop(loop), _bridge(bridge), _store(store), _changes(changes), _host(host), _feedbackStopwatch(loop) {}

  // On the real-time page with a port open, one session for the selected servo at servoDebugFreq
  // (limited to 1..1000).
  void ensureDebugRunning();
  void stopDebug();
  // The local stop: no bridge request (the bridge has stopped, or is about to stop, the session itself).
  void stopLocally();
  // ensureDebugRunning in a microtask.
  void scheduleEnsure();
  bool starting() const { return _debugStarting; }
  // Events of other requests are not the session's.
  void handleEvent(RequestId id, const ServoEventKind& kind);
  void stopTimers();

  const chart::RealtimeChartDataSource& chartDataSource() const { return _chartDataSource; }
  // The chart widget takes its source by reference; it only reads it.
  chart::RealtimeChartDataSource& chartDataSource() { return _chartDataSource; }
  void clearChartData() { _chartDataSource.reset(); }

  ObservableValue<models::RealtimeFeedback> feedbackNotifier{models::RealtimeFeedback{}};
  CORVANTIS_STORE_VALUE(bool, debugRunning, false);

 private:
  friend struct AppStoreTestAccess;

  void _ingestSamples(const std::vector<RealtimeSample>& samples);
  void _publishFeedbackAtFixedRate();
  void _checkWatchdog();
  void _restartForRecovery();
  void _forgetSession();

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  const StoreContext& _store;
  const Notifier& _changes;
  LiveSessionHost& _host;
  // Times on the loop's clock in ms; none until the first event (a time of 0 is a time).
  chart::RealtimeChartDataSource _chartDataSource;
  models::RealtimeFeedback _latestFeedback;
  bool _debugStarting = false;
  std::optional<std::int64_t> _debugStartingServoId;
  std::optional<std::int64_t> _debugStartingFrequencyHz;
  std::optional<std::int64_t> _debugServoId;
  std::optional<std::int64_t> _debugFrequencyHz;
  std::optional<RequestId> _realtimeRequestId;
  std::optional<std::int64_t> _debugStartRequestedMs;
  std::optional<std::int64_t> _lastRealtimeEventMs;
  double _realtimeTimeBase = 0.0;
  std::optional<std::int64_t> _realtimeFirstCaptureUs;
  async::Stopwatch _feedbackStopwatch;
  async::Timer _feedbackTimer;
  async::Timer _watchdogTimer;
};

}  // namespace corvantis::state
