#pragma once
// The bridge worker's dispatcher: it turns each command of the proxy into a call of the bridge, maps the
// bridge's own request ids to the proxy's, relabels every event with the proxy's id, decides which
// event ends which request, and hands the outputs to the publisher.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/backend/serial/worker/background_bridge_messages.hpp"
#include "app/backend/serial/firmware/system_firmware_reader.hpp"
#include "app/backend/servo_bridge.hpp"
#include "platform/worker/port.hpp"
#include "platform/worker/worker.hpp"

namespace corvantis::serial {

class BackgroundBridgePublisher;
class SerialLink;

namespace detail {

class BridgeWorker {
 public:
  // `exit` ends the worker; it is called once, after BridgeWorkerClosed was sent.
  BridgeWorker(BridgeWorkerBootstrap bootstrap, ServoBridge& bridge, std::function<void()> exit);
  ~BridgeWorker();  // out of line: the publisher is complete only there
  BridgeWorker(const BridgeWorker&) = delete;
  BridgeWorker& operator=(const BridgeWorker&) = delete;

  // On the worker's loop: makes the publisher and the command port, subscribes to the bridge's events
  // and sends BridgeWorkerReady.
  void start();

  // Whether `kind` ends a request of `operation`.
  static bool isTerminal(BridgeOperation operation, const ServoEventKind& kind);

 private:
  struct Route {
    std::uint64_t uiRequestId;
    BridgeOperation operation;
  };

  void _message(BridgeWorkerInbound message);
  void _command(BridgeWorkerCommand command);
  ServoRequestId _invoke(BridgeWorkerCommand& command);
  void _retire(std::optional<ServoRequestId> workerId);
  void _event(const ServoEvent& event);
  void _overload(std::uint64_t uiRequestId);
  ServoRequestId _workerIdOf(std::int64_t uiRequestId) const;
  void _finishShutdown();
  void _publish(BridgeWorkerOutput output);
  void _publishError(std::uint64_t uiRequestId, std::string message, bool ends);

  BridgeWorkerBootstrap _bootstrap;
  ServoBridge& _bridge;
  std::function<void()> _exit;
  std::unique_ptr<worker::ReceivePort<BridgeWorkerInbound>> _commandPort;
  std::map<ServoRequestId, Route> _routes;
  std::map<std::uint64_t, ServoRequestId> _uiIds;
  std::map<ServoRequestId, std::function<void()>> _internalActions;
  std::unique_ptr<BackgroundBridgePublisher> _publisher;
  async::Subscription _subscription;
  std::optional<ServoRequestId> _currentAutoScan;
  std::optional<ServoRequestId> _currentAutoStep;
  std::optional<ServoRequestId> _shutdownId;
  bool _shuttingDown = false;
};

}  // namespace detail

// Runs the bridge worker on the calling worker: a bridge on `link` (wrapped in the timestamping link)
// with a clock anchored now, and the dispatcher. What it makes lives until the worker ends.
void runServoBridgeWorker(BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context,
                          std::unique_ptr<SerialLink> link,
                          FirmwareFileReader firmwareReader = systemFirmwareFileReader());

// The worker's entry as the proxy starts it: the system's serial link.
void windowsBridgeWorker(BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context);

}  // namespace corvantis::serial
