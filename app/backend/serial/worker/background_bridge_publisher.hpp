#pragma once
// The bridge worker's outbox. Real-time samples are batched per request (up to 128 samples or 8 ms),
// outputs are packed into envelopes of at most 16 outputs and 128 samples, and only one envelope is in
// flight until the proxy acknowledges it. A budget of 4096 unacknowledged samples guards the UI worker:
// reaching it stops the real-time request that fills it (the overload action), once per request until
// the backlog has drained completely.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/backend/serial/worker/background_bridge_messages.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::serial {

class BackgroundBridgePublisher {
 public:
  using OverloadAction = std::function<void(std::uint64_t uiRequestId)>;

  // On the current loop, which runs its flush timer.
  BackgroundBridgePublisher(BridgeWorkerBootstrap bootstrap, OverloadAction overload);

  // Ignored once closed. Samples that would take the backlog past the budget are refused with a
  // StateError after the overload action ran for their request.
  void add(BridgeWorkerOutput output);
  // Ignored unless it names the envelope in flight.
  void acknowledge(std::int64_t sequence);
  void close();

  bool isClosed() const { return _closed; }
  std::int64_t pendingSamples() const { return _pendingSamples; }

 private:
  void _addSamples(std::uint64_t requestId, std::vector<RealtimeSample> samples);
  void _flushBatch();
  void _send();
  void _overloadOnce(std::uint64_t requestId);

  BridgeWorkerBootstrap _bootstrap;
  OverloadAction _overload;
  std::deque<BridgeWorkerOutput> _queue;
  std::vector<RealtimeSample> _batch;
  std::optional<std::uint64_t> _batchRequest;
  std::int64_t _pendingSamples = 0;
  std::int64_t _inFlightSamples = 0;
  std::int64_t _sequence = 0;
  std::optional<std::int64_t> _inFlight;
  async::Timer _flushTimer;
  bool _closed = false;
  std::optional<std::uint64_t> _overloadedRequest;
};

}  // namespace corvantis::serial
