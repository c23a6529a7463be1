#pragma once
// Owns the connection: the port and rate, the port list while no port is open, the watch of an open
// port and the automatic reconnect after the device dropped off; keeps port and rate in the settings
// file. At most one of connected, connecting and reconnecting holds at any time. Asks the store whether
// a firmware batch runs (no watch, no reconnect then) and to save the settings, the bridge waits to
// follow its own reopen, and its host what must end or start with the port.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/bridge_waits.hpp"
#include "app/state/observable.hpp"
#include "app/state/store_concern.hpp"
#include "app/state/toasts.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

class ConnectionHost {
 public:
  // The port is open (also after an automatic reconnect).
  virtual void portOpened() = 0;
  // The bridge closed the port: sweeps and live session end.
  virtual void portClosed() = 0;
  // The user closed the port or it dropped off: scan, sweeps and live session end.
  virtual void portLost() = 0;

 protected:
  ~ConnectionHost() = default;
};

class Connection : public SettingsPart {
 public:
  template <class T>
  using Snapshot = std::shared_ptr<const T>;

  Connection(async::EventLoop& loop, ServoBridge& bridge, StoreContext& store, Toasts& toasts, BridgeWaits& waits,
             const Notifier& changes, ConnectionHost& host)
      : _loop(loop), _bridge(bridge), _store(store), _toasts(toasts), _waits(waits), _changes(changes), _host(host) {}

  // The port list every 200 ms while no port is open, the watch of an open one as often.
  void startTimers();
  void stopTimers();

  void toggleConnect();
  // Port and rate change only while no port is open or opening.
  void setSerialPort(std::string name);
  void setBaudRate(int rate);

  void handlePorts(const ServoEventKind::Ports& ports);
  void handleConnected(RequestId id, const ServoEventKind::Connected& connected);
  // `id` is the disconnect's request id: request ids count up in the order the requests were made.
  void handleDisconnected(RequestId id);
  void handleConnectionState(const ServoEventKind::ConnectionState& state);
  // True when the failed request was a connect of ours.
  bool takeError(RequestId id, const std::string& message);
  // Closes the open port and opens it again at `rate`, which becomes the port's rate however that ends.
  // Fails when the port was closed before it could be opened again (by the user, or before the start).
  async::Task<void> reopenAt(int rate);

  void loadSettings(const SettingsMap& settings) override;
  void saveSettings(SettingsMap& settings) const override;
  void restoreDefaults() override {}  // port and rate stay

  CORVANTIS_STORE_VALUE(bool, connected, false);
  CORVANTIS_STORE_VALUE(bool, connecting, false);
  CORVANTIS_STORE_VALUE(bool, reconnecting, false);
  CORVANTIS_STORE_VALUE(bool, userDisconnected, false);
  CORVANTIS_STORE_VALUE(std::string, currentPort);
  CORVANTIS_STORE_VALUE(std::string, selectedPort);
  CORVANTIS_STORE_VALUE(int, baudRate, 1000000);
  CORVANTIS_STORE_VALUE(Snapshot<std::vector<std::string>>, ports, std::make_shared<const std::vector<std::string>>());

 private:
  friend struct AppStoreTestAccess;

  void _userDisconnect();
  void _unexpectedDisconnect(std::string port, int rate);
  void _attemptReconnect();
  // The servo now talks at `rate`: shown, saved and used by the next connect.
  void _takeRate(int rate);

  async::EventLoop& _loop;
  ServoBridge& _bridge;
  StoreContext& _store;
  Toasts& _toasts;
  BridgeWaits& _waits;
  const Notifier& _changes;
  ConnectionHost& _host;
  std::optional<RequestId> _pendingConnectRequestId;
  // Connects the user gave up while they were on their way; each one's answer changes nothing.
  std::set<RequestId> _cancelledConnectRequestIds;
  std::optional<std::string> _reconnectPort;
  std::optional<int> _reconnectBaudRate;
  std::optional<RequestId> _reconnectRequestId;
  // A reopen at a new rate is under way: the rate the servo now talks at, whether the user clicked
  // connect while the port was shut for it or disconnect (which ends it), and its connect on the way.
  std::optional<int> _reopenRate;
  bool _connectAfterReopen = false;
  bool _reopenCut = false;
  std::optional<RequestId> _reopenConnectRequestId;
  async::Timer _portTimer;
  async::Timer _connectionWatchTimer;
};

}  // namespace corvantis::state
