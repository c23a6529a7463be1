#pragma once
// The base of the OS links (public, as they are): the remembered port and rate, the unexpected-close
// callback and the way a failed read or write is reported.

#include <optional>
#include <string>

#include "app/backend/serial/link/serial_link.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::serial {

class BasicSerialLink : public SerialLink {
 public:
  std::optional<std::string> portName() const override { return _portName; }
  std::optional<int> baudRate() const override { return _baudRate; }
  void setOnUnexpectedClose(UnexpectedCloseHandler handler) override { _onUnexpectedClose = std::move(handler); }
  // A closed link only remembers the rate for its next open.
  async::Task<void> setBaudRate(int baudRate) override {
    if (isOpen()) _configurePort(baudRate);
    _baudRate = baudRate;
    co_return;
  }
  async::Task<void> close() override {
    _closeNow();
    co_return;
  }

 protected:
  void _remember(const std::string& portName, int baudRate) {
    _portName = portName;
    _baudRate = baudRate;
  }
  void _forget() {
    _portName.reset();
    _baudRate.reset();
  }
  // Forgets port and rate, then closes the handle; never runs the callback.
  virtual void _closeNow() = 0;
  // Sets the open port's rate and framing.
  virtual void _configurePort(int baudRate) = 0;

  // A failed read or write: closes the port, runs the callback with the text, then throws it.
  [[noreturn]] void _failClosed(const std::string& what, std::int64_t code) {
    _closeNow();
    SerialOsError failure(what, code);
    if (_onUnexpectedClose) _onUnexpectedClose(failure.message());
    throw failure;
  }

  std::optional<std::string> _portName;
  std::optional<int> _baudRate;

 private:
  UnexpectedCloseHandler _onUnexpectedClose;
};

}  // namespace corvantis::serial
