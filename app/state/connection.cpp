// Opening and closing the port, the port list while no port is open, the watch of an open port, and the
// automatic reconnect after the device dropped off.
#include "app/state/connection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "app/state/settings_fields.hpp"

namespace corvantis::state {

void Connection::startTimers() {
  _portTimer = _loop.setInterval(std::chrono::milliseconds(200), [this] {
    if (!_connected || _reconnecting) (void)_bridge.refreshPorts();
  });
  _connectionWatchTimer = _loop.setInterval(std::chrono::milliseconds(200), [this] {
    if (_connected && !_reconnecting && !_store.upgrading()) (void)_bridge.checkConnection();
  });
}

void Connection::stopTimers() {
  _portTimer.cancel();
  _connectionWatchTimer.cancel();
}

void Connection::toggleConnect() {
  if (_connected || _connecting || _reconnecting) {
    _userDisconnect();
    (void)_bridge.disconnect();
    return;
  }
  // The reopen after a rate change opens the port itself: a connect of ours now would open it at the old
  // rate. The click is kept for when the reopen has ended.
  if (_reopenRate) {
    _connectAfterReopen = true;
    return;
  }
  if (_currentPort.empty()) {
    _toasts.warning(_store.tr("connection.selectPortFirst"));
    return;
  }
  _connecting = true;
  _pendingConnectRequestId = _bridge.connect(_currentPort, _baudRate);
  _changes.notifyListeners();
}

void Connection::setSerialPort(std::string name) {
  if (_connected || _connecting || _reconnecting) return;
  if (_currentPort == name && _selectedPort == name) return;
  _currentPort = name;
  _selectedPort = std::move(name);
  _store.saveSettings();
  _changes.notifyListeners();
}

void Connection::setBaudRate(int rate) {
  if (_connected || _connecting || _reconnecting || rate == _baudRate) return;
  _baudRate = rate;
  _store.saveSettings();
  _changes.notifyListeners();
}

// The bridge's own disconnect ends its scan, polling and sweeps; here only our view of them ends.
void Connection::_userDisconnect() {
  _userDisconnected = true;
  // A connect still on its way is closed again by the disconnect that follows it in the bridge's queue;
  // its answer changes nothing (see handleConnected).
  if (const auto given = _pendingConnectRequestId ? _pendingConnectRequestId : _reconnectRequestId) {
    _cancelledConnectRequestIds.insert(*given);
  }
  // The click ends a reopen under way: the port stays closed, whatever the reopen was waiting for.
  if (_reopenRate) {
    _reopenCut = true;
    _connectAfterReopen = false;
    if (const auto given = std::exchange(_reopenConnectRequestId, std::nullopt)) {
      _cancelledConnectRequestIds.insert(*given);
      _waits.complete(*given);
    }
  }
  _connecting = false;
  _connected = false;
  _reconnecting = false;
  _pendingConnectRequestId.reset();
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _host.portLost();
  _changes.notifyListeners();
}

void Connection::handlePorts(const ServoEventKind::Ports& event) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& port : event.ports) names->push_back(port.portName);
  const bool sameList = *names == *_ports;
  _ports = names;
  const auto listed = [&](const std::string& name) {
    return std::find(names->begin(), names->end(), name) != names->end();
  };

  const std::string previousPort = _currentPort;
  if (_reopenRate) {
    // The port shut for a reopen is opened again; another listed one must not take its place.
  } else if (_reconnecting && _reconnectPort) {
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
  if (!sameList || _currentPort != previousPort) _changes.notifyListeners();
}

// Tried again with every port list (every 200 ms) while the port that dropped is listed; a failed
// attempt shows nothing.
void Connection::_attemptReconnect() {
  if (_store.upgrading() || !_reconnecting || _connected || _reconnectRequestId || _userDisconnected) return;
  if (!_reconnectPort || !_reconnectBaudRate) return;
  if (std::find(_ports->begin(), _ports->end(), *_reconnectPort) == _ports->end()) return;
  _currentPort = *_reconnectPort;
  _baudRate = *_reconnectBaudRate;
  _reconnectRequestId = _bridge.connect(*_reconnectPort, *_reconnectBaudRate);
}

// Also the end of a successful automatic reconnect.
void Connection::handleConnected(RequestId id, const ServoEventKind::Connected& event) {
  // The user gave this connect up; the disconnect sent then closes what it opened.
  if (_cancelledConnectRequestIds.erase(id) > 0) return;
  _connecting = false;
  _pendingConnectRequestId.reset();
  _connected = true;
  _reconnecting = false;
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _userDisconnected = false;
  _currentPort = event.portName;
  _baudRate = static_cast<int>(event.baudRate);
  _changes.notifyListeners();
  _toasts.success(_store.tr("connection.connectSuccess", {{"port", _currentPort}, {"baudRate", _baudRate}}));
  _waits.complete(id);
  _host.portOpened();
}

void Connection::handleDisconnected(RequestId id) {
  // The answer to a disconnect made before the user's newest connect: that connect is still on its
  // way, so the panel keeps showing it.
  if (_pendingConnectRequestId && *_pendingConnectRequestId > id) {
    _host.portClosed();
    return;
  }
  _userDisconnected = false;
  _connecting = false;
  _pendingConnectRequestId.reset();
  _reconnecting = false;
  _reconnectPort.reset();
  _reconnectBaudRate.reset();
  _reconnectRequestId.reset();
  _connected = false;
  _host.portClosed();
  _changes.notifyListeners();
  _toasts.success(_store.tr("connection.disconnectSuccess"));
}

// The watch's answer, and the bridge's or the proxy's notice of a port that closed by itself.
void Connection::handleConnectionState(const ServoEventKind::ConnectionState& state) {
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
  _changes.notifyListeners();
}

void Connection::_unexpectedDisconnect(std::string port, int rate) {
  _connected = false;
  _reconnecting = true;
  _reconnectPort = port;
  _reconnectBaudRate = rate;
  _currentPort = std::move(port);
  _baudRate = rate;
  _reconnectRequestId.reset();
  _host.portLost();
  _changes.notifyListeners();
  _toasts.warning(_store.tr("connection.unexpectedDisconnect"));
}

bool Connection::takeError(RequestId id, const std::string& message) {
  if (_cancelledConnectRequestIds.erase(id) > 0) return true;
  if (_pendingConnectRequestId == id) {
    _connecting = false;
    _pendingConnectRequestId.reset();
    _changes.notifyListeners();
    _toasts.error(message);
    return true;
  }
  if (_reconnectRequestId == id) {
    _reconnectRequestId.reset();  // the next port list tries again
    return true;
  }
  return false;
}

// The servo talks at `rate` from the moment it took it, so that is the rate to keep however the reopen
// ends: failed, cut short by the user, never started (the port was closed already), or the store
// disposed during it.
async::Task<void> Connection::reopenAt(int rate) {
  const auto closedBeforeReopen = [&] {
    return std::make_exception_ptr(StateError(_store.tr("connection.portClosedBeforeReopen", {{"baudRate", rate}})));
  };
  if (_currentPort.empty() || !_connected) {
    _takeRate(rate);
    std::rethrow_exception(closedBeforeReopen());
  }
  // Taken now: once the port is shut, the port list may name another one.
  const std::string port = _currentPort;
  _reopenRate = rate;
  _reopenCut = false;
  _store.saveSettings();
  std::exception_ptr failure;
  try {
    co_await _waits.wait(_bridge.disconnect());
    if (!_reopenCut) co_await _waits.sleep(100);
    if (!_reopenCut) {
      _reopenConnectRequestId = _bridge.connect(port, rate);
      co_await _waits.wait(*_reopenConnectRequestId);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  _reopenConnectRequestId.reset();
  _reopenRate.reset();
  _selectedPort = port;
  _takeRate(rate);
  if (std::exchange(_reopenCut, false) && !failure) failure = closedBeforeReopen();
  if (std::exchange(_connectAfterReopen, false) && !_store.isDisposed() && !_connected && !_connecting &&
      !_reconnecting) {
    toggleConnect();
  }
  if (failure) std::rethrow_exception(failure);
}

void Connection::_takeRate(int rate) {
  _baudRate = rate;
  if (_reconnectBaudRate) _reconnectBaudRate = rate;
  _store.saveSettings();
  _changes.notifyListeners();
}

void Connection::loadSettings(const SettingsMap& settings) {
  if (const auto* port = detail::member(settings, "selected_port"); port && port->is_string() && !port->empty()) {
    _selectedPort = _currentPort = port->get<std::string>();
  }
  // Truncated toward zero; what is left must be a baud rate an int holds (0.5 would give 0).
  if (const auto baud = detail::finiteNumber(settings, "selected_baudrate")) {
    const double whole = std::trunc(*baud);
    if (whole > 0 && whole <= std::numeric_limits<std::int32_t>::max()) _baudRate = static_cast<int>(whole);
  }
}

void Connection::saveSettings(SettingsMap& settings) const {
  // The user's own choice, else the port in use; a stored port is never replaced by none, so a start
  // with the adapter unplugged does not lose it.
  const std::string& port = _selectedPort.empty() ? _currentPort : _selectedPort;
  const auto* stored = detail::member(settings, "selected_port");
  const bool storedPort = stored && stored->is_string() && !stored->get_ref<const std::string&>().empty();
  if (!port.empty() || !storedPort) settings["selected_port"] = port;
  settings["selected_baudrate"] = _reopenRate.value_or(_baudRate);
}

}  // namespace corvantis::state
