/*
 * Turns the bridge worker's outputs into envelopes on the reply port, one unacknowledged envelope
 * at a time. Real-time samples of a request collect in a batch, which goes to the send queue when
 * it is full or when the flush timer fires. Every other output flushes the batch first, so outputs
 * keep their order. Samples count as pending from the time they are batched until the envelope
 * carrying them is acknowledged.
 */
#include "app/backend/serial/worker/background_bridge_publisher.hpp"

#include "platform/core/failure.hpp"

namespace corvantis::serial {

BackgroundBridgePublisher::BackgroundBridgePublisher(BridgeWorkerBootstrap bootstrap, OverloadAction overload)
    : _bootstrap(std::move(bootstrap)), _overload(std::move(overload)) {}

void BackgroundBridgePublisher::add(BridgeWorkerOutput output) {
  if (_closed) return;
  // Only samples tied to a request are batched and budgeted; samples without a request id join the
  // queue as an ordinary output.
  if (output.requestId && output.event && output.event->is<ServoEventKind::RealtimeSamples>()) {
    _addSamples(*output.requestId, output.event->as<ServoEventKind::RealtimeSamples>()->samples);
    return;
  }
  // Flushing first sends the samples batched so far ahead of this output.
  _flushBatch();
  _queue.push_back(std::move(output));
  _send();
}

void BackgroundBridgePublisher::_overloadOnce(std::uint64_t requestId) {
  if (_overloadedRequest == requestId) return;
  _overloadedRequest = requestId;
  _overload(requestId);
}

void BackgroundBridgePublisher::_addSamples(std::uint64_t requestId, std::vector<RealtimeSample> samples) {
  const auto incoming = static_cast<std::int64_t>(samples.size());
  // The check runs before any sample is taken, so a batch is refused whole: with a budget of 4096
  // and 4000 pending, a batch of 100 throws.
  if (_pendingSamples + incoming > _bootstrap.maxPendingSamples) {
    _overloadOnce(requestId);
    throw StateError("样本批次超过剩余缓存预算，拒绝入队并停止采集");
  }
  // A batch holds samples of one request only, so another request's samples first send off the
  // current batch.
  if (_batchRequest && *_batchRequest != requestId) _flushBatch();
  for (auto& sample : samples) {
    _batch.push_back(std::move(sample));
    _batchRequest = requestId;
    ++_pendingSamples;
    if (static_cast<std::int64_t>(_batch.size()) >= _bootstrap.maxBatchSamples) _flushBatch();
  }
  // The timer is armed once per batch, so even a trickle of samples goes out within flushInterval
  // of the first one.
  if (!_batch.empty() && !_flushTimer.isActive()) {
    _flushTimer = async::EventLoop::current().setTimeout(_bootstrap.flushInterval, [this] { _flushBatch(); });
  }
  // Reaching the budget exactly also runs the overload action, although these samples were
  // accepted.
  if (_pendingSamples >= _bootstrap.maxPendingSamples) _overloadOnce(requestId);
}

void BackgroundBridgePublisher::_flushBatch() {
  _flushTimer.cancel();
  if (_batch.empty()) return;
  BridgeWorkerOutput output;
  output.requestId = _batchRequest;
  output.event = ServoEventKind(ServoEventKind::RealtimeSamples{std::move(_batch)});
  _batch.clear();
  _batchRequest.reset();
  _queue.push_back(std::move(output));
  _send();
}

void BackgroundBridgePublisher::_send() {
  // Nothing goes out while an envelope is in flight; acknowledge clears _inFlight and calls this
  // again.
  if (_closed || _inFlight || _queue.empty()) return;
  BridgeWorkerEnvelope envelope;
  std::size_t samples = 0;
  std::size_t budgeted = 0;
  while (!_queue.empty() && envelope.outputs.size() < kMaxEnvelopeOutputs) {
    const std::size_t next = _queue.front().sampleCount();
    // The first output always fits, even if it alone exceeds the sample limit, so an oversized
    // batch cannot stall the queue.
    if (!envelope.outputs.empty() && samples + next > kMaxEnvelopeSamples) break;
    samples += next;
    // Samples without a request were never counted as pending: their acknowledgement releases nothing.
    if (_queue.front().requestId) budgeted += next;
    envelope.outputs.push_back(std::move(_queue.front()));
    _queue.pop_front();
  }
  // The sequence is the token that the proxy must echo back in its acknowledgement.
  envelope.sequence = ++_sequence;
  _inFlight = envelope.sequence;
  _inFlightSamples = static_cast<std::int64_t>(budgeted);
  _bootstrap.replyPort.send(BridgeWorkerOutbound(std::move(envelope)));
}

void BackgroundBridgePublisher::acknowledge(std::int64_t sequence) {
  if (!_inFlight || *_inFlight != sequence) return;
  _pendingSamples -= _inFlightSamples;
  _inFlightSamples = 0;
  _inFlight.reset();
  // Only a fully drained backlog lets the same request trigger the overload action again.
  if (_pendingSamples == 0) _overloadedRequest.reset();
  _send();
}

// Outputs that are batched or queued but not yet sent are dropped.
void BackgroundBridgePublisher::close() {
  _closed = true;
  _flushTimer.cancel();
  _batch.clear();
  _batchRequest.reset();
  _queue.clear();
}

}  // namespace corvantis::serial
