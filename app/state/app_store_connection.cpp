// Opening and closing the port, the port list while no port is open, the watch of an open port, and the
// automatic reconnect after the device dropped off. At most one of connected, connecting and
// reconnecting holds at any time.
#include <algorithm>

#include "app/state/app_store.hpp"

namespace corvantis::state {

void AppStore::toggleConnect() {
  if (_connected || _connecting || _reconnecting) {
    _userDisconnect();
    (void)_bridge.disconnect();
    return;
  }
  if (_currentPort.empty()) {
    warning(tr("connection.selectPortFirst"));
    return;
  }
  _connecting = true;
  _pendingConnectRequestId = _bridge.connect(_currentPort, _baudRate);
  notifyListeners();
}

void AppStore::setSerialPort(std::string name) {
  if (_connected || _connecting || _reconnecting) return;
  if (_currentPort == name && _selectedPort == name) return;
  _currentPort = name;
  _selectedPort = std::move(name);
  _saveSettings();
  notifyListeners();
}

void AppStore::setBaudRate(int rate) {
  if (_connected || _connecting || _reconnecting || rate == _baudRate) return;
  _baudRate = rate;
  _saveSettings();
  notifyListeners();
}

// The bridge's own disconnect ends its scan, polling and sweeps; here only our view of them ends.
void AppStore::_userDisconnect() {
  _userDisconnected = true;
  // A connect still on its way is closed again when it arrives (see the dispatch).
  _cancelledConnectRequestId = _pendingConnectRequestId ? _pendingConnectRequestId : _reconnectRequestId;
  _connecting = false;
  _connected = false;
  _reconnecting = false;
  _pendingConnectRequestId.reset();
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _scanning = false;
  _autoScanRunning = false;
  _autoStepRunning = false;
  _stopDebug();
  notifyListeners();
}

void AppStore::_handlePorts(const ServoEventKind::Ports& event) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& port : event.ports) names->push_back(port.portName);
  const bool sameList = *names == *_ports;
  _ports = names;
  const auto listed = [&](const std::string& name) {
    return std::find(names->begin(), names->end(), name) != names->end();
  };

  const std::string previousPort = _currentPort;
  if (_reconnecting && _reconnectPort) {
    // The panel keeps showing the port that dropped, whatever else is listed.
    _currentPort = *_reconnectPort;
  } else if (!_selectedPort.empty() && listed(_selectedPort)) {
    _currentPort = _selectedPort;
  } else if (!_currentPort.empty() && !listed(_currentPort)) {
    _currentPort = names->empty() ? std::string() : names->front();
  } else if (_currentPort.empty() && !names->empty()) {
    _currentPort = names->front();
  }

  _attemptReconnect();
  if (!sameList || _currentPort != previousPort) notifyListeners();
}

// Tried again with every port list (every 200 ms) while the port that dropped is listed; a failed
// attempt shows nothing.
void AppStore::_attemptReconnect() {
  if (_firmwareUpgrading || !_reconnecting || _connected || _reconnectRequestId || _userDisconnected) return;
  if (!_reconnectPort || !_reconnectBaudRate) return;
  if (std::find(_ports->begin(), _ports->end(), *_reconnectPort) == _ports->end()) return;
  _currentPort = *_reconnectPort;
  _baudRate = *_reconnectBaudRate;
  _reconnectRequestId = _bridge.connect(*_reconnectPort, *_reconnectBaudRate);
}

// Also the end of a successful automatic reconnect.
void AppStore::_handleConnected(RequestId id, const ServoEventKind::Connected& event) {
  _connecting = false;
  _pendingConnectRequestId.reset();
  _connected = true;
  _reconnecting = false;
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _cancelledConnectRequestId.reset();
  _userDisconnected = false;
  _currentPort = event.portName;
  _baudRate = static_cast<int>(event.baudRate);
  notifyListeners();
  success(tr("connection.connectSuccess", {{"port", _currentPort}, {"baudRate", _baudRate}}));
  _completeBridgeOperation(id);
  if (_currentView == "realtime-plot") _scheduleEnsureDebugRunning();
}

void AppStore::_handleDisconnected(RequestId) {
  _userDisconnected = false;
  _connecting = false;
  _pendingConnectRequestId.reset();
  _reconnecting = false;
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _connected = false;
  // The bridge's disconnect ends both sweeps without a stop event of their own; this is also the
  // reopen after a baud-rate change, which the user did not ask for.
  _autoScanRunning = false;
  _autoStepRunning = false;
  _stopDebug();
  notifyListeners();
  success(tr("connection.disconnectSuccess"));
}

// The watch's answer, and the bridge's or the proxy's notice of a port that closed by itself.
void AppStore::_handleConnectionState(const ServoEventKind::ConnectionState& state) {
  if (!state.connected && _connected) {
    _unexpectedDisconnect(state.portName.value_or(_currentPort),
                          state.baudRate ? static_cast<int>(*state.baudRate) : _baudRate);
    return;
  }
  // A late "open" after the port was closed or lost must not bring the connection back.
  if (state.connected && !_connected) return;
  const std::string port = state.portName.value_or(_currentPort);
  const int rate = state.baudRate ? static_cast<int>(*state.baudRate) : _baudRate;
  if (_connected == state.connected && _currentPort == port && _baudRate == rate) return;
  _connected = state.connected;
  _currentPort = port;
  _baudRate = rate;
  notifyListeners();
}

void AppStore::_unexpectedDisconnect(std::string port, int rate) {
  _connected = false;
  _reconnecting = true;
  _reconnectPort = port;
  _reconnectBaudRate = rate;
  _currentPort = std::move(port);
  _baudRate = rate;
  _reconnectRequestId.reset();
  _scanning = false;
  _autoScanRunning = false;
  _autoStepRunning = false;
  _stopDebug();
  notifyListeners();
  warning(tr("connection.unexpectedDisconnect"));
}

}  // namespace corvantis::state
