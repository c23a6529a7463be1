/*
 * Runs the servo bridge inside the worker and translates between it and the proxy. Each inbound
 * command has its arguments read with type checks, is invoked on the bridge, and is recorded both
 * ways: bridge request id to proxy id and operation, and proxy id back to bridge id. Bridge events
 * come back through the subscription, are relabelled with the proxy id, are marked completed when
 * terminal, and go to the publisher, whose acknowledgements arrive as inbound messages and whose
 * overload callback stops the realtime request. Shutdown closes the publisher and disconnects; the
 * disconnect's terminal event then cancels the subscription, closes the command port, sends Closed
 * and exits. runServoBridgeWorker builds the clock, the timestamping link and the bridge before
 * starting the dispatcher.
 */
#include "app/backend/serial/worker/servo_bridge_worker.hpp"

#include <utility>

#include "app/backend/serial/bridge/serial_servo_bridge.hpp"
#include "app/backend/serial/worker/background_bridge_publisher.hpp"
#include "app/backend/serial/worker/worker_timestamped_link.hpp"
#include "platform/async/timing.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

namespace {

using Kind = ServoEventKind;

// Reads the arguments of one command, checking each value's type.
class Arguments {
 public:
  // Holds a reference, not a copy, so a transferable buffer read by bytes() is taken from the
  // command's own argument.
  explicit Arguments(BridgeWorkerCommand& command) : _command(command) {}

  std::int64_t integer(std::size_t index) { return _get<std::int64_t>(index, "整数"); }
  // The value is read as a 64-bit integer first and then range-checked, so 3000000000 fails with
  // the 32-bit message instead of wrapping to a negative id.
  int smallInt(std::size_t index) { return _narrow(index, integer(index)); }
  bool boolean(std::size_t index) { return _get<bool>(index, "布尔值"); }
  std::string text(std::size_t index) { return _get<std::string>(index, "文本"); }
  WriteMode writeMode(std::size_t index) { return writeModeNamed(text(index)); }
  std::vector<std::int64_t> integers(std::size_t index) { return _get<std::vector<std::int64_t>>(index, "整数列表"); }
  // Every element is narrowed; one out-of-range entry fails the whole list, reported with this
  // argument's position.
  std::vector<int> smallInts(std::size_t index) {
    std::vector<int> out;
    for (auto v : integers(index)) out.push_back(_narrow(index, v));
    return out;
  }
  // Two encodings are accepted: an integer list whose every element must lie in 0..255 (256 or -1
  // fails), or a transferable buffer; any other type fails.
  std::vector<std::uint8_t> bytes(std::size_t index) {
    auto& value = _at(index);
    if (auto* list = std::get_if<std::vector<std::int64_t>>(&value)) {
      std::vector<std::uint8_t> out;
      for (auto v : *list) {
        if (!std::in_range<std::uint8_t>(v)) _fail(index, "字节列表");
        out.push_back(static_cast<std::uint8_t>(v));
      }
      return out;
    }
    if (auto* buffer = std::get_if<TransferableBytes>(&value)) return buffer->take();
    _fail(index, "字节列表");
  }
  // Only an empty (monostate) argument means no value; anything else must be an integer that fits
  // int.
  std::optional<int> optionalSmallInt(std::size_t index) {
    if (std::holds_alternative<std::monostate>(_at(index))) return std::nullopt;
    return smallInt(index);
  }

 private:
  // An index past the end fails as a missing value, so a command with too few arguments throws
  // rather than reading out of bounds.
  BridgeArgument& _at(std::size_t index) {
    if (index >= _command.args.size()) _fail(index, "值");
    return _command.args[index];
  }
  template <class T>
  T _get(std::size_t index, const char* what) {
    // Only the exact alternative is accepted: an integer stored where text is expected throws
    // rather than being converted.
    auto& value = _at(index);
    if (auto* v = std::get_if<T>(&value)) return *v;
    _fail(index, what);
  }
  // A value cut to int would pass the bridge's own range checks as some other value.
  int _narrow(std::size_t index, std::int64_t value) {
    if (!std::in_range<int>(value)) _fail(index, "32位整数");
    return static_cast<int>(value);
  }
  // The position is reported 1-based, so index 0 is the first argument; _command catches this
  // StateError and publishes it as an error that ends the request.
  [[noreturn]] void _fail(std::size_t index, const char* what) {
    throw StateError("命令参数无效: " + toString(_command.operation) + " 的第 " + std::to_string(index + 1) +
                     " 个参数应为" + what);
  }
  BridgeWorkerCommand& _command;
};

}  // namespace

namespace detail {

// Only stores its inputs; nothing runs until start().
BridgeWorker::BridgeWorker(BridgeWorkerBootstrap bootstrap, ServoBridge& bridge, std::function<void()> exit)
    : _bootstrap(std::move(bootstrap)), _bridge(bridge), _exit(std::move(exit)) {}

BridgeWorker::~BridgeWorker() = default;

void BridgeWorker::start() {
  _publisher = std::make_unique<BackgroundBridgePublisher>(_bootstrap, [this](std::uint64_t ui) { _overload(ui); });
  _subscription = _bridge.events().listen([this](const ServoEvent& event) { _event(event); });
  _commandPort = std::make_unique<worker::ReceivePort<BridgeWorkerInbound>>(
      async::EventLoop::current(), [this](BridgeWorkerInbound message) { _message(std::move(message)); });
  // Ready goes out last, after the command port exists, so commands sent in reply to it have a
  // port to land on.
  _bootstrap.replyPort.send(BridgeWorkerReady{_commandPort->sendPort()});
}

// An error ends a request of any operation; the long-running starts end only at their stop or
// finish event, and loadFirmware only at OperationComplete.
bool BridgeWorker::isTerminal(BridgeOperation operation, const ServoEventKind& kind) {
  if (kind.is<Kind::Error>()) return true;
  switch (operation) {
    case BridgeOperation::startRealtime:
      return kind.is<Kind::RealtimeStopped>();
    case BridgeOperation::startScan:
      return kind.is<Kind::ScanComplete>() || kind.is<Kind::ScanCancelled>();
    case BridgeOperation::startAutoScan:
      return kind.is<Kind::AutoScanStopped>();
    case BridgeOperation::startAutoStep:
      return kind.is<Kind::AutoStepStopped>();
    case BridgeOperation::startFirmwareUpdate:
      return kind.is<Kind::FirmwareFinished>();
    case BridgeOperation::loadFirmware:
      return kind.is<Kind::OperationComplete>();
    default:
      return true;  // the first event of any kind
  }
}

// Only StateError from add is swallowed; other exceptions reach the caller's catch.
void BridgeWorker::_publish(BridgeWorkerOutput output) {
  try {
    _publisher->add(std::move(output));
  } catch (const StateError&) {
    // Samples refused over the budget: the overload stop and its error event already report them.
  }
}

// With ends false the error is reported but the request stays open, as _overload needs while the
// realtime request waits for its RealtimeStopped.
void BridgeWorker::_publishError(std::uint64_t uiRequestId, std::string message, bool ends) {
  BridgeWorkerOutput output;
  output.requestId = uiRequestId;
  output.event = ServoEventKind(Kind::Error{std::move(message)});
  if (ends) output.completedRequestId = uiRequestId;
  _publish(std::move(output));
}

// Acks are still handled during shutdown so the publisher can drain; a second shutdown is ignored,
// and commands after it are dropped without any output.
void BridgeWorker::_message(BridgeWorkerInbound message) {
  try {
    if (auto* ack = std::get_if<BridgeWorkerAck>(&message)) {
      _publisher->acknowledge(ack->sequence);
    } else if (std::holds_alternative<BridgeWorkerShutdown>(message)) {
      if (_shuttingDown) return;
      _shuttingDown = true;
      _publisher->close();
      _shutdownId = _bridge.disconnect();
    } else if (auto* command = std::get_if<BridgeWorkerCommand>(&message)) {
      if (!_shuttingDown) _command(std::move(*command));
    }
  } catch (...) {
    // Nothing may end the worker from here; an unforeseen failure becomes an unsolicited error.
    BridgeWorkerOutput output;
    // No request id is set, so the proxy receives this as an error of no request.
    output.event = ServoEventKind(Kind::Error{failureText(std::current_exception())});
    _publish(std::move(output));
  }
}

void BridgeWorker::_command(BridgeWorkerCommand command) {
  // With maxPendingSamples 4096 and 4096 samples still pending, a new realtime start is refused;
  // the error ends that request at once.
  if (command.operation == BridgeOperation::startRealtime &&
      (_publisher->isClosed() || _publisher->pendingSamples() >= _bootstrap.maxPendingSamples)) {
    _publishError(command.id, "旧样本积压未释放，拒绝启动新采集", true);
    return;
  }
  ServoRequestId workerId = 0;
  try {
    // Bad arguments, unsupported operations and bridge throws all end the request here, before any
    // route is recorded.
    workerId = _invoke(command);
  } catch (...) {
    _publishError(command.id, failureText(std::current_exception()), true);
    return;
  }
  // The route relabels the bridge's events; the reverse entry serves stopRealtime and overload
  // lookups.
  _routes[workerId] = Route{command.id, command.operation};
  _uiIds[command.id] = workerId;

  switch (command.operation) {
    case BridgeOperation::startAutoScan:
      // A new auto scan retires the previous one first, publishing only a completion for its proxy
      // request.
      _retire(_currentAutoScan);
      _currentAutoScan = workerId;
      break;
    case BridgeOperation::stopAutoScan:
      _retire(_currentAutoScan);
      _currentAutoScan.reset();
      break;
    case BridgeOperation::startAutoStep:
      _retire(_currentAutoStep);
      _currentAutoStep = workerId;
      break;
    case BridgeOperation::stopAutoStep:
      _retire(_currentAutoStep);
      _currentAutoStep.reset();
      break;
    case BridgeOperation::disconnect:
      _retire(_currentAutoScan);
      _retire(_currentAutoStep);
      _currentAutoScan.reset();
      _currentAutoStep.reset();
      break;
    case BridgeOperation::cancelFirmwareUpdate: {
      // An accepted cancel has no event of its own: it ends once the jobs queued before it have run.
      const auto check = _bridge.checkConnection();
      _internalActions[check] = [this, workerId] { _retire(workerId); };
      break;
    }
    default:
      break;
  }
}

ServoRequestId BridgeWorker::_invoke(BridgeWorkerCommand& command) {
  Arguments args(command);
  // Argument positions are fixed per operation, e.g. writePosition reads the servo id at 0 and the
  // sync ids at 7.
  switch (command.operation) {
    case BridgeOperation::refreshPorts:
      return _bridge.refreshPorts();
    case BridgeOperation::connect:
      return _bridge.connect(args.text(0), args.smallInt(1));
    case BridgeOperation::disconnect:
      return _bridge.disconnect();
    case BridgeOperation::checkConnection:
      return _bridge.checkConnection();
    case BridgeOperation::startScan:
      return _bridge.startScan();
    case BridgeOperation::cancelScan:
      return _bridge.cancelScan();
    case BridgeOperation::readStatus:
      return _bridge.readStatus(args.smallInt(0));
    case BridgeOperation::readAllParameters:
      return _bridge.readAllParameters(args.smallInt(0));
    case BridgeOperation::startRealtime:
      return _bridge.startRealtime(args.smallInt(0), args.smallInt(1));
    case BridgeOperation::stopRealtime:
      // The argument is the proxy id of the start request, mapped to the bridge's id.
      return _bridge.stopRealtime(_workerIdOf(args.integer(0)));
    case BridgeOperation::writePosition:
      return _bridge.writePosition(args.smallInt(0), args.writeMode(1), args.boolean(2), args.integer(3), args.integer(4),
                                   args.integer(5), args.integer(6), args.smallInts(7));
    case BridgeOperation::writeTorque:
      return _bridge.writeTorque(args.smallInt(0), args.boolean(1), args.writeMode(2), args.smallInts(3));
    case BridgeOperation::writeParameter:
      return _bridge.writeParameter(args.smallInt(0), args.smallInt(1), args.bytes(2));
    case BridgeOperation::executeAction:
      return _bridge.executeAction(args.smallInt(0));
    case BridgeOperation::startAutoScan:
      return _bridge.startAutoScan(args.smallInt(0), args.integer(1), args.integer(2), args.integer(3), args.writeMode(4),
                                   args.integer(5), args.integer(6), args.integer(7), args.smallInts(8));
    case BridgeOperation::stopAutoScan:
      return _bridge.stopAutoScan();
    case BridgeOperation::startAutoStep:
      return _bridge.startAutoStep(args.smallInt(0), args.integer(1), args.integer(2), args.integer(3),
                                   args.integer(4), args.writeMode(5), args.integer(6), args.integer(7), args.integer(8),
                                   args.smallInts(9));
    case BridgeOperation::stopAutoStep:
      return _bridge.stopAutoStep();
    case BridgeOperation::loadFirmware:
      return _bridge.loadFirmware(args.bytes(0), args.text(1));
    case BridgeOperation::startFirmwareUpdate: {
      // Locals fix the order in which these arguments are read, which function-argument evaluation
      // would leave unspecified.
      auto bytes = args.bytes(0);
      auto fileName = args.text(1);
      const auto targetServoId = args.optionalSmallInt(2);
      return _bridge.startFirmwareUpdate(std::move(bytes), std::move(fileName), targetServoId, args.boolean(3),
                                         args.boolean(4));
    }
    case BridgeOperation::cancelFirmwareUpdate:
      return _bridge.cancelFirmwareUpdate();
    default:
      break;
  }
  // Unlisted operations land here and are reported by _command as an ending error.
  throw StateError("不支持的操作: " + toString(command.operation));
}

// Unknown or already-ended ids do nothing, so retiring the same request twice publishes one
// completion.
void BridgeWorker::_retire(std::optional<ServoRequestId> workerId) {
  if (!workerId) return;
  auto route = _routes.find(*workerId);
  if (route == _routes.end()) return;
  const auto ui = route->second.uiRequestId;
  _routes.erase(route);
  _uiIds.erase(ui);
  BridgeWorkerOutput output;
  output.completedRequestId = ui;
  _publish(std::move(output));
}

void BridgeWorker::_event(const ServoEvent& event) {
  try {
    // During shutdown every event is dropped except the terminal event of the shutdown's own
    // disconnect.
    if (_shuttingDown) {
      // A failed close ends the shutdown too: the worker goes, and the port with it.
      if (_shutdownId && event.requestId == *_shutdownId && isTerminal(BridgeOperation::disconnect, event.kind)) {
        _finishShutdown();
      }
      return;
    }
    // Internal actions consume events of bridge requests the proxy never sent, such as the
    // cancel's check and the overload stop.
    if (auto action = _internalActions.find(event.requestId); action != _internalActions.end()) {
      auto run = std::move(action->second);
      _internalActions.erase(action);
      run();
      return;
    }
    BridgeWorkerOutput output;
    output.event = event.kind;
    // Events of ids with no route are still published, without a request id.
    if (auto route = _routes.find(event.requestId); route != _routes.end()) {
      const auto ui = route->second.uiRequestId;
      output.requestId = ui;
      if (isTerminal(route->second.operation, event.kind)) {
        output.completedRequestId = ui;
        _routes.erase(route);
        _uiIds.erase(ui);
      }
    }
    _publish(std::move(output));
    // A disconnection from any cause retires auto scan and auto step after the state event is
    // published, so the proxy sees the state first.
    if (auto* state = event.kind.as<Kind::ConnectionState>(); state && !state->connected) {
      _retire(_currentAutoScan);
      _retire(_currentAutoStep);
      _currentAutoScan.reset();
      _currentAutoStep.reset();
    }
  } catch (...) {
    BridgeWorkerOutput output;
    output.event = ServoEventKind(Kind::Error{failureText(std::current_exception())});
    _publish(std::move(output));
  }
}

ServoRequestId BridgeWorker::_workerIdOf(std::int64_t uiRequestId) const {
  // A negative proxy id turns into a large unsigned value and matches nothing.
  auto found = _uiIds.find(static_cast<std::uint64_t>(uiRequestId));
  // -1 when the start has ended or never existed: the bridge stops nothing for it.
  return found == _uiIds.end() ? static_cast<ServoRequestId>(-1) : found->second;
}

void BridgeWorker::_overload(std::uint64_t uiRequestId) {
  auto found = _uiIds.find(uiRequestId);
  if (found == _uiIds.end() || _shuttingDown) return;
  // The realtime request is stopped by its bridge id; the empty action swallows the stop's own
  // event.
  const auto stop = _bridge.stopRealtime(found->second);
  _internalActions[stop] = [] {};  // its operationComplete is not the proxy's business
  // The realtime request stays open: it ends when its RealtimeStopped event reaches _event.
  _publishError(uiRequestId, "界面消费积压，已停止采集以避免静默丢失样本", false);
}

void BridgeWorker::_finishShutdown() {
  // The subscription goes first so no later bridge event reaches the closed publisher; Closed is
  // sent before exit as the constructor's contract requires.
  _subscription.cancel();
  _commandPort->close();
  _bootstrap.replyPort.send(BridgeWorkerClosed{});
  _exit();
}

}  // namespace detail

void runServoBridgeWorker(BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context,
                          std::unique_ptr<SerialLink> link, FirmwareFileReader firmwareReader) {
  auto& loop = context.loop();
  // One stopwatch and one wall-clock reading feed both the bridge's clock and the reception times.
  auto stopwatch = std::make_shared<async::Stopwatch>(loop);
  stopwatch->start();
  // One wall-clock reading anchors both the bridge's clock (in milliseconds) and the chunk stamps
  // (in microseconds), and both advance with the same stopwatch, so the two time scales agree.
  const std::int64_t anchorUs = loop.wallClockMicros();
  SerialHostClock clock(SerialHostClock::Options{[stopwatch] { return stopwatch->elapsed(); }, anchorUs / 1000});
  auto stamped = std::make_shared<detail::WorkerTimestampedLink>(
      std::move(link), [stopwatch, anchorUs] { return anchorUs + stopwatch->elapsed().count(); });
  auto bridge = std::make_shared<SerialServoBridge>(stamped, std::move(clock));
  bridge->setFirmwareFileReader(std::move(firmwareReader));
  bridge->markInitialized();
  // The exit callback holds the context by reference; the context keeps the dispatcher, so it
  // outlives it.
  auto dispatcher = std::make_shared<detail::BridgeWorker>(std::move(bootstrap), *bridge, [&context] { context.exit(); });
  context.keep(bridge);
  context.keep(dispatcher);  // released first: it holds the subscription to the bridge
  dispatcher->start();
}

void windowsBridgeWorker(BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context) {
  runServoBridgeWorker(std::move(bootstrap), context, createSystemSerialLink());
}

}  // namespace corvantis::serial
