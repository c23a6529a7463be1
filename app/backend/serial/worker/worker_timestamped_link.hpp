#pragma once
// The link the bridge uses inside the bridge worker: the system link with a reception time on every
// chunk, and one trip through the worker's loop after every read and every write (whether it succeeded,
// found nothing or failed), so that acknowledgements, stops and cancels are handled between serial
// transactions while the calls themselves block the worker's thread.

#include <functional>
#include <memory>

#include "app/backend/serial/link/timestamped_serial_link.hpp"

namespace corvantis::serial::detail {

class WorkerTimestampedLink final : public TimestampedSerialLink {
 public:
  // `timestampUs` gives microseconds since the Unix epoch.
  WorkerTimestampedLink(std::unique_ptr<SerialLink> inner, std::function<std::int64_t()> timestampUs)
      : _inner(std::move(inner)), _timestampUs(std::move(timestampUs)) {}

  async::Task<std::optional<SerialReceivedChunk>> nextTimestampedChunk(async::Duration timeout) override;
  async::Task<std::optional<SerialBytes>> nextChunk(async::Duration timeout) override;
  async::Task<void> write(SerialBytes bytes) override;

  async::Task<bool> isSupported() override { return _inner->isSupported(); }
  async::Task<std::vector<std::string>> availablePortNames() override { return _inner->availablePortNames(); }
  async::Task<void> open(int baudRate, std::string portName) override {
    return _inner->open(baudRate, std::move(portName));
  }
  async::Task<void> setBaudRate(int baudRate) override { return _inner->setBaudRate(baudRate); }
  async::Task<void> close() override { return _inner->close(); }
  void discardInput() override { _inner->discardInput(); }
  bool isOpen() const override { return _inner->isOpen(); }
  std::optional<std::string> portName() const override { return _inner->portName(); }
  std::optional<int> baudRate() const override { return _inner->baudRate(); }
  void setOnUnexpectedClose(UnexpectedCloseHandler handler) override {
    _inner->setOnUnexpectedClose(std::move(handler));
  }

 private:
  std::unique_ptr<SerialLink> _inner;
  std::function<std::int64_t()> _timestampUs;
};

}  // namespace corvantis::serial::detail
