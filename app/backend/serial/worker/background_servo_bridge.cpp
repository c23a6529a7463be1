/*
 * Runs the servo bridge on a worker and relays its events on the loop that constructed it. Each
 * operation draws a local id, records the request as pending and queues a command. The first
 * accepted request starts the worker, and queued commands go out once the worker sends its ready
 * message with a command port. Envelopes from the worker are held and delivered output by output
 * to the event hub, and the acknowledgement returns only after the last output is delivered.
 * Failure is final: each pending request gets an error event, the worker is told to shut down, and
 * a generation count silences the old ports.
 */
#include "app/backend/serial/worker/background_servo_bridge.hpp"

#include <type_traits>

#include "platform/core/failure.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

constexpr const char* kFailedText = "后台串口桥异常，请重启应用后重试";
constexpr const char* kTooManyText = "待处理串口命令过多，请稍后重试";
constexpr const char* kStartTimeoutText = "后台串口启动超时";
constexpr const char* kStartFailedText = "后台串口启动失败: ";
constexpr const char* kWorkerErrorText = "后台串口异常: ";
constexpr const char* kUnexpectedExitText = "后台串口意外退出；原生资源回收未经确认，请重启应用";
constexpr const char* kCreditText = "后台包违反单 credit 约束";

// Requests that end or stop something are let through however many are pending.
bool passesPendingLimit(BridgeOperation operation) {
  switch (operation) {
    // Besides the operations that end or stop something, startRealtime passes the limit as well.
    case BridgeOperation::startRealtime:
    case BridgeOperation::stopRealtime:
    case BridgeOperation::disconnect:
    case BridgeOperation::cancelScan:
    case BridgeOperation::stopAutoScan:
    case BridgeOperation::stopAutoStep:
    case BridgeOperation::cancelFirmwareUpdate:
      return true;
    default:
      return false;
  }
}

// Matches any std::vector of an integral type, including writeParameter's
// std::vector<std::uint8_t>, which therefore travels as an integer list, not as a byte buffer.
template <class T>
struct IsIntegerList : std::false_type {};
template <class T>
struct IsIntegerList<std::vector<T>> : std::is_integral<T> {};

// One command argument in the worker's layout. Integer lists are copied, so that the caller's later
// changes cannot reach the command; a byte buffer is moved.
template <class T>
BridgeArgument pack(T&& value) {
  using V = std::remove_cvref_t<T>;
  // bool is tested before the integral branch because bool is itself integral and would otherwise
  // become a std::int64_t.
  if constexpr (std::is_same_v<V, bool>) {
    return value;
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, WriteMode>) {
    // A write mode is sent by its name.
    return std::string(writeModeName(value));
  } else if constexpr (std::is_same_v<V, std::optional<int>>) {
    // An empty optional becomes the absent argument; a set one becomes its value widened to 64
    // bits.
    return value ? BridgeArgument(std::int64_t{*value}) : BridgeArgument(std::monostate{});
  } else if constexpr (IsIntegerList<V>::value) {
    return std::vector<std::int64_t>(value.begin(), value.end());
  } else {
    // Any other argument type fails to compile here.
    static_assert(std::is_same_v<V, TransferableBytes>, "not a command argument");
    return BridgeArgument(std::move(value));
  }
}

// Arguments are move-only (a byte buffer may be among them), so no initializer list.
template <class... Ts>
std::vector<BridgeArgument> argsOf(Ts&&... values) {
  std::vector<BridgeArgument> args;
  // The fold pushes arguments in call order, so an argument's position in args matches its
  // position in the call.
  args.reserve(sizeof...(Ts));
  (args.push_back(pack(std::forward<Ts>(values))), ...);
  return args;
}

// Gives the bridge only requestStop; the handle owns the worker.
class ThreadWorkerHandle final : public BridgeWorkerHandle {
 public:
  explicit ThreadWorkerHandle(std::unique_ptr<worker::Worker> worker) : _worker(std::move(worker)) {}
  void requestStop() override { _worker->requestStop(); }

 private:
  std::unique_ptr<worker::Worker> _worker;
};

}  // namespace

// The bootstrap is moved into a mutable lambda so entry receives it by move; the error and exit
// ports go straight to the worker.
BridgeWorkerLauncher threadBridgeWorkerLauncher(BridgeWorkerEntry entry) {
  return [entry = std::move(entry)](BridgeWorkerBootstrap bootstrap, worker::SendPort<worker::WorkerError> errors,
                                    worker::SendPort<worker::WorkerExit> exits) -> std::unique_ptr<BridgeWorkerHandle> {
    auto thread = std::make_unique<worker::Worker>(
        [entry, bootstrap = std::move(bootstrap)](worker::WorkerContext& context) mutable {
          entry(std::move(bootstrap), context);
        },
        std::move(errors), std::move(exits));
    return std::make_unique<ThreadWorkerHandle>(std::move(thread));
  };
}

// Ports, timers and microtasks created later all run on _loop, the loop of the constructing
// thread.
BackgroundServoBridge::BackgroundServoBridge(BridgeWorkerLauncher launcher, std::function<bool()> isAvailable,
                                             Limits limits)
    : _loop(async::EventLoop::current()),
      _launcher(std::move(launcher)),
      _isAvailable(std::move(isAvailable)),
      _limits(limits) {
  // Any hub change retries delivery of a held envelope, which stalls while the hub has no listener
  // or a paused one.
  _hub.setOnChange([this] { _scheduleDelivery(); });
}

BackgroundServoBridge::~BackgroundServoBridge() {
  // Resetting _alive first makes queued microtasks, which check it through a weak pointer, do
  // nothing after destruction.
  _alive.reset();
  _startTimer.cancel();
  _replyPort.reset();
  _errorPort.reset();
  _exitPort.reset();
  if (_worker) _worker->requestStop();
}

// ---------------------------------------------------------------------------------------------------
// Operations

ServoRequestId BackgroundServoBridge::refreshPorts() { return _request(BridgeOperation::refreshPorts, {}); }
ServoRequestId BackgroundServoBridge::connect(std::string portName, int baudRate) {
  return _request(BridgeOperation::connect, argsOf(std::move(portName), baudRate));
}
ServoRequestId BackgroundServoBridge::disconnect() {
  // Forgetting the active real-time request before sending means its late samples are dropped in
  // _deliver.
  _clearActiveRealtime();
  return _request(BridgeOperation::disconnect, {});
}
ServoRequestId BackgroundServoBridge::checkConnection() { return _request(BridgeOperation::checkConnection, {}); }
ServoRequestId BackgroundServoBridge::startScan() { return _request(BridgeOperation::startScan, {}); }
ServoRequestId BackgroundServoBridge::cancelScan() { return _request(BridgeOperation::cancelScan, {}); }
ServoRequestId BackgroundServoBridge::readStatus(int servoId) {
  return _request(BridgeOperation::readStatus, argsOf(servoId));
}
ServoRequestId BackgroundServoBridge::readAllParameters(int servoId) {
  return _request(BridgeOperation::readAllParameters, argsOf(servoId));
}
ServoRequestId BackgroundServoBridge::startRealtime(int servoId, int frequencyHz) {
  const auto id = _request(BridgeOperation::startRealtime, argsOf(servoId, frequencyHz));
  // The id is pending only if _request accepted it, so a refused request never becomes the active
  // real-time request.
  if (_pending.contains(id)) {
    _activeRealtime = id;
    _activeRealtimeServo = servoId;
  }
  return id;
}
ServoRequestId BackgroundServoBridge::stopRealtime(ServoRequestId startRequestId) {
  // Only stopping the active request clears it; stopping an older id leaves the current one
  // active.
  if (_activeRealtime == startRequestId) _clearActiveRealtime();
  return _request(BridgeOperation::stopRealtime, argsOf(startRequestId));
}
ServoRequestId BackgroundServoBridge::writeParameter(int servoId, int address, std::vector<std::uint8_t> data) {
  // data is passed as an lvalue, so pack copies it into an integer list.
  return _request(BridgeOperation::writeParameter, argsOf(servoId, address, data));
}
ServoRequestId BackgroundServoBridge::executeAction(int servoId) {
  return _request(BridgeOperation::executeAction, argsOf(servoId));
}
ServoRequestId BackgroundServoBridge::writePosition(int servoId, WriteMode mode, bool noWait,
                                                    std::int64_t acceleration, std::int64_t speed,
                                                    std::int64_t position, std::int64_t runTime,
                                                    std::vector<int> syncIds) {
  return _request(BridgeOperation::writePosition,
                  argsOf(servoId, mode, noWait, acceleration, speed, position, runTime, syncIds));
}
ServoRequestId BackgroundServoBridge::writeTorque(int servoId, bool enabled, WriteMode mode,
                                                  std::vector<int> syncIds) {
  return _request(BridgeOperation::writeTorque, argsOf(servoId, enabled, mode, syncIds));
}
ServoRequestId BackgroundServoBridge::startAutoScan(int servoId, std::int64_t posA, std::int64_t posB,
                                                    std::int64_t dwellMs, WriteMode mode, std::int64_t acceleration,
                                                    std::int64_t speed, std::int64_t runTime,
                                                    std::vector<int> syncIds) {
  return _request(BridgeOperation::startAutoScan,
                  argsOf(servoId, posA, posB, dwellMs, mode, acceleration, speed, runTime, syncIds));
}
ServoRequestId BackgroundServoBridge::stopAutoScan() { return _request(BridgeOperation::stopAutoScan, {}); }
ServoRequestId BackgroundServoBridge::startAutoStep(int servoId, std::int64_t start, std::int64_t end,
                                                    std::int64_t step, std::int64_t intervalMs, WriteMode mode,
                                                    std::int64_t acceleration, std::int64_t speed, std::int64_t runTime,
                                                    std::vector<int> syncIds) {
  return _request(BridgeOperation::startAutoStep, argsOf(servoId, start, end, step, intervalMs, mode,
                                                         acceleration, speed, runTime, syncIds));
}
ServoRequestId BackgroundServoBridge::stopAutoStep() { return _request(BridgeOperation::stopAutoStep, {}); }
ServoRequestId BackgroundServoBridge::loadFirmware(std::vector<std::uint8_t> bytes, std::string fileName) {
  // The firmware is wrapped as a move-only buffer, so the bytes move all the way into the command.
  return _request(BridgeOperation::loadFirmware, argsOf(TransferableBytes(std::move(bytes)), std::move(fileName)));
}
ServoRequestId BackgroundServoBridge::startFirmwareUpdate(std::vector<std::uint8_t> bytes, std::string fileName,
                                                          std::optional<int> targetServoId, bool forceUpgrade,
                                                          bool eraseNvs) {
  // Like disconnect, a firmware update drops the active real-time request before its command is
  // queued.
  _clearActiveRealtime();
  return _request(BridgeOperation::startFirmwareUpdate, argsOf(TransferableBytes(std::move(bytes)),
                                                               std::move(fileName), targetServoId, forceUpgrade,
                                                               eraseNvs));
}
ServoRequestId BackgroundServoBridge::cancelFirmwareUpdate() {
  return _request(BridgeOperation::cancelFirmwareUpdate, {});
}

void BackgroundServoBridge::_clearActiveRealtime() {
  _activeRealtime.reset();
  _activeRealtimeServo.reset();
}

// ---------------------------------------------------------------------------------------------------
// Requests

ServoRequestId BackgroundServoBridge::_request(BridgeOperation operation, std::vector<BridgeArgument> args) {
  // The id is drawn before any check, so ids count up in call order and a refused request still
  // has an id for its error event.
  const auto id = ++_requestCounter;
  if (_failed) {
    _localError(id, kFailedText);
    return id;
  }
  // With maxPendingRequests requests still waiting for a completing output, readStatus is refused,
  // but cancelScan is still sent.
  if (_pending.size() >= maxPendingRequests && !passesPendingLimit(operation)) {
    _localError(id, kTooManyText);
    return id;
  }
  _pending.emplace(id, operation);
  _commandQueue.push_back(BridgeWorkerCommand{id, operation, std::move(args)});
  // The worker starts on the first accepted request; until it reports its command port, commands
  // wait in _commandQueue.
  if (!_started) _start();
  _sendQueued();
  return id;
}

void BackgroundServoBridge::_localError(ServoRequestId id, std::string message) {
  // The error arrives through _schedule, so the caller always holds the id before the event
  // reaches listeners.
  _schedule(ServoEvent{id, Kind(Kind::Error{std::move(message)})});
}

// Never before the caller has its id, and past the envelope delivery and its gate.
void BackgroundServoBridge::_schedule(ServoEvent event) {
  _loop.queueMicrotask([this, alive = std::weak_ptr<int>(_alive), event = std::move(event)] {
    // An event queued before destruction is discarded once _alive is gone.
    if (alive.lock()) _hub.emit(event);
  });
}

void BackgroundServoBridge::_sendQueued() {
  // Before the ready message there is no port, and commands keep collecting in the queue.
  if (!_commandPort) return;
  while (!_commandQueue.empty()) {
    auto command = std::move(_commandQueue.front());
    _commandQueue.pop_front();
    // Once any command has gone out, _fail no longer ends the worker by force.
    _commandsSent = true;
    _send(std::move(command));
  }
}

void BackgroundServoBridge::_send(BridgeWorkerInbound message) {
  if (_commandPort) _commandPort->send(std::move(message));
}

// ---------------------------------------------------------------------------------------------------
// The worker

void BackgroundServoBridge::_start() {
  if (_started || _failed) return;
  _started = true;
  // Each start has its own generation; _cleanup raises it, so handlers already queued for this
  // start become inert.
  const auto generation = ++_generation;
  // Handlers of an earlier start do nothing; their ports are closed anyway, this is for what was queued.
  auto current = [this, generation, alive = std::weak_ptr<int>(_alive)] {
    return alive.lock() && generation == _generation;
  };
  _replyPort = std::make_unique<worker::ReceivePort<BridgeWorkerOutbound>>(
      _loop, [this, current](BridgeWorkerOutbound message) {
        if (current()) _receive(std::move(message));
      });
  _errorPort = std::make_unique<worker::ReceivePort<worker::WorkerError>>(
      _loop, [this, current](worker::WorkerError error) {
        // The report lists the error's text (the worker platform has no stack trace to add).
        if (current()) _fail(kWorkerErrorText + ("[" + error.message + "]"));
      });
  _exitPort = std::make_unique<worker::ReceivePort<worker::WorkerExit>>(_loop, [this, current](worker::WorkerExit) {
    if (current()) _workerExited();
  });
  // A worker that has not sent its ready message within readyTimeout fails the bridge.
  _startTimer = _loop.setTimeout(readyTimeout, [this, current] {
    if (current() && !_commandPort) _fail(kStartTimeoutText);
  });

  BridgeWorkerBootstrap bootstrap{_replyPort->sendPort(), _limits.flushInterval, _limits.maxBatchSamples,
                                  _limits.maxPendingSamples};
  try {
    // A launcher that throws fails the bridge and drops the new ports at once.
    _worker = _launcher(std::move(bootstrap), _errorPort->sendPort(), _exitPort->sendPort());
  } catch (...) {
    _fail(kStartFailedText + failureText(std::current_exception()));
    _cleanup();
  }
}

void BackgroundServoBridge::_receive(BridgeWorkerOutbound message) {
  if (auto* ready = std::get_if<BridgeWorkerReady>(&message)) {
    _startTimer.cancel();
    _commandPort = ready->commandPort;
    if (_failed) {
      // A bridge that failed before the ready message can only now reach the worker to shut it
      // down.
      _send(BridgeWorkerShutdown{});
    } else {
      _sendQueued();
    }
  } else if (auto* envelope = std::get_if<BridgeWorkerEnvelope>(&message)) {
    if (_failed) {
      // After failure, envelopes are acknowledged without being delivered, so the worker's
      // publisher keeps draining.
      _send(BridgeWorkerAck{envelope->sequence});
    } else if (!_held) {
      _held = std::move(*envelope);
      _deliveryIndex = 0;
      _deliverHeld();
    } else {
      // A second envelope while one is still held breaks the one-envelope credit and fails the
      // bridge.
      _fail(kCreditText);
    }
  } else if (std::holds_alternative<BridgeWorkerClosed>(message)) {
    // The closed message marks a clean end, so the exit that follows is not reported as
    // unexpected.
    _closedReceived = true;
    _cleanup();
  }
}

void BackgroundServoBridge::_workerExited() {
  // An exit without a closed message first fails every pending request.
  if (!_closedReceived) _fail(kUnexpectedExitText);
  _cleanup();
}

void BackgroundServoBridge::shutDown() {
  // Shutting down goes through the failure path: pending requests get an error event and the
  // worker is told to shut down.
  _fail(kFailedText);
  _cleanup();
}

void BackgroundServoBridge::_endWorkerByForce() {
  if (_worker) _worker->requestStop();
}

// ---------------------------------------------------------------------------------------------------
// Delivery

void BackgroundServoBridge::_scheduleDelivery() {
  // However many hub changes arrive, only one delivery microtask is queued at a time.
  if (_failed || _deliveryScheduled) return;
  _deliveryScheduled = true;
  _loop.queueMicrotask([this, alive = std::weak_ptr<int>(_alive)] {
    if (!alive.lock()) return;
    _deliveryScheduled = false;
    _deliverHeld();
  });
}

void BackgroundServoBridge::_deliverHeld() {
  if (!_held || _failed) return;
  while (_deliveryIndex < _held->outputs.size()) {
    // Delivery stops mid-envelope, without acknowledging, while no one listens or a listener is
    // paused; _deliveryIndex keeps the place for the next attempt.
    if (_hub.listenerCount() == 0 || _hub.pausedCount() > 0) return;
    // A copy: the subscribers run in between, and what they do must not reach the held envelope.
    const auto output = _held->outputs[_deliveryIndex++];
    _deliver(output);
    // A subscriber may have failed the bridge during the emit, which drops the held envelope.
    if (!_held) return;
  }
  // A pause set during the last output also holds back the acknowledgement, so the worker sends
  // nothing more until delivery resumes.
  if (_hub.pausedCount() > 0) return;
  const auto sequence = _held->sequence;
  _held.reset();
  _deliveryIndex = 0;
  _send(BridgeWorkerAck{sequence});
}

void BackgroundServoBridge::_deliver(const BridgeWorkerOutput& output) {
  if (output.event) {
    const auto& kind = *output.event;
    // An event that answers no request gets a fresh local id from the same counter as requests.
    const auto id = output.requestId ? *output.requestId : ++_requestCounter;
    const bool realtime = kind.is<Kind::RealtimeSamples>() || kind.is<Kind::RealtimeError>();
    // Real-time samples and errors are dropped unless they belong to the active real-time request,
    // for example after stopRealtime cleared it.
    if (!realtime || _activeRealtime == id) {
      if (kind.is<Kind::Connected>()) _connectionOpen = true;
      const auto* state = kind.as<Kind::ConnectionState>();
      // A disconnection in either event form also ends the active real-time request locally.
      if (kind.is<Kind::Disconnected>() || (state && !state->connected)) {
        _connectionOpen = false;
        _clearActiveRealtime();
      }
      if ((kind.is<Kind::RealtimeStopped>() || kind.is<Kind::Error>()) && _activeRealtime == id) {
        _clearActiveRealtime();
      }
      _hub.emit(ServoEvent{id, kind});
    }
  }
  // The completion applies even when the event was dropped, so the pending count still shrinks.
  if (output.completedRequestId) _pending.erase(*output.completedRequestId);
}

// ---------------------------------------------------------------------------------------------------
// Failure

void BackgroundServoBridge::_fail(const std::string& message) {
  if (_failed) return;
  _failed = true;
  _startTimer.cancel();
  // Saved before clearing, so the stop event below can still name the request and servo.
  const auto realtime = _activeRealtime;
  const auto realtimeServo = _activeRealtimeServo;
  _clearActiveRealtime();

  // Each pending request, including commands queued but never sent, gets one error event after the
  // current call returns.
  for (const auto& [id, operation] : _pending) _localError(id, message);
  _pending.clear();
  _commandQueue.clear();
  // Listeners of the real-time request are told it stopped; a missing servo id is reported as 0.
  if (realtime) _schedule(ServoEvent{*realtime, Kind(Kind::RealtimeStopped{realtimeServo.value_or(0)})});
  if (_connectionOpen) {
    _connectionOpen = false;
    // An open connection is reported closed under a fresh id.
    _schedule(ServoEvent{++_requestCounter, Kind(Kind::ConnectionState{false, std::nullopt, std::nullopt})});
  }
  // Only a worker that has reported its command port can be told to shut down; otherwise the ready
  // handler sends the shutdown later.
  if (_commandPort) _send(BridgeWorkerShutdown{});
  // A worker that has had no command holds no port: ending it by force loses nothing.
  if (!_commandsSent && !_commandPort && _worker) {
    _endWorkerByForce();
    _cleanup();
  }
}

void BackgroundServoBridge::_cleanup() {
  // A half-delivered envelope is discarded, never acknowledged.
  _held.reset();
  _deliveryIndex = 0;
  // Raising the generation makes this start's port and timer handlers, already queued, do nothing.
  ++_generation;
  _startTimer.cancel();
  _replyPort.reset();
  _errorPort.reset();
  _exitPort.reset();
  _commandPort.reset();
  // With the handle moved out, _worker is empty, so later checks of _worker find no worker to
  // stop.
  if (_worker) _released.push_back(std::move(_worker));
}

}  // namespace corvantis::serial
