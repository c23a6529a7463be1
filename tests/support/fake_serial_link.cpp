/*
 * Holds scheduled bytes as timestamped arrivals in time order; each read either consumes the
 * arrivals due within its time-out, after blocking until the first of them, or blocks for its
 * whole time-out and returns nothing, the blocking passed to _block. A set _dropCode turns the
 * next read or write into _failClosed, which closes the port, tells the handler and throws.
 */
#include "tests/support/fake_serial_link.hpp"

#include <algorithm>

#include "platform/core/failure.hpp"

namespace corvantis::testing {

void FakeSerialLink::deliver(SerialBytes bytes, async::Duration after) {
  Arrival arrival{_loop.now() + after, std::move(bytes)};
  // upper_bound places a new arrival after any with the same time, so bytes delivered for one
  // instant are read in delivery order.
  auto at = std::upper_bound(_inbound.begin(), _inbound.end(), arrival.at,
                             [](async::Duration t, const Arrival& a) { return t < a.at; });
  _inbound.insert(at, std::move(arrival));
}

std::size_t FakeSerialLink::pendingBytes() const {
  std::size_t n = 0;
  for (const auto& a : _inbound) n += a.bytes.size();
  return n;
}

async::Task<bool> FakeSerialLink::isSupported() { co_return true; }

async::Task<std::vector<std::string>> FakeSerialLink::availablePortNames() {
  if (listFailure) throw StateError(*listFailure);
  co_return ports;
}

async::Task<void> FakeSerialLink::open(int baudRate, std::string portName) {
  // Opening an open link does nothing: opens, rate and port name stay as they were.
  if (_open) co_return;
  if (openFailure) throw StateError(*openFailure);
  ++opens;
  _open = true;
  _portName = portName;
  _baudRate = baudRate;
  baudRates.push_back(baudRate);
}

async::Task<void> FakeSerialLink::setBaudRate(int baudRate) {
  // refuseBaudRate is asked only while open; a closed link takes any rate and does not log it in
  // baudRates.
  if (_open && refuseBaudRate && refuseBaudRate(baudRate)) {
    throw serial::SerialOsError("设置波特率 " + std::to_string(baudRate) + " 失败", 22);
  }
  if (_open) baudRates.push_back(baudRate);
  _baudRate = baudRate;
  co_return;
}

async::Task<void> FakeSerialLink::close() {
  if (closeFailure) throw StateError(*closeFailure);
  _open = false;
  _portName.reset();
  _baudRate.reset();
  co_return;
}

void FakeSerialLink::_failClosed(const std::string& what) {
  const int code = *_dropCode;
  // The drop code is used up, so only one operation fails this way; later ones find the port
  // closed.
  _dropCode.reset();
  _open = false;
  _portName.reset();
  _baudRate.reset();
  serial::SerialOsError failure(what, code);
  if (_onUnexpectedClose) _onUnexpectedClose(failure.message());
  throw failure;
}

async::Task<void> FakeSerialLink::write(SerialBytes bytes) {
  if (!_open) throw StateError("串口未连接");
  if (_dropCode) _failClosed("串口写入失败");
  writes.push_back(bytes);
  // The echo is delivered before onWrite runs, so a reply onWrite schedules for the same instant
  // is read after it.
  if (echo) deliver(bytes);
  if (onWrite) onWrite(bytes);
  co_return;
}

std::optional<SerialBytes> FakeSerialLink::_read(async::Duration timeout) {
  if (!_open) throw StateError("串口未连接");
  if (_dropCode) _failClosed("串口读取失败");
  readTimeouts.push_back(timeout);
  const async::Duration cutShort = timeout - std::chrono::milliseconds(1);
  // Example: with a 30 ms time-out and bytes due in 30 ms, 30 is past the 29 ms cut, so this read
  // ends empty after 29 ms and the bytes wait for the next read.
  if (shortReads > 0 && cutShort > async::Duration::zero() &&
      (_inbound.empty() || _inbound.front().at > _loop.now() + cutShort)) {
    --shortReads;
    _block(cutShort);
    return std::nullopt;
  }
  const async::Duration deadline = _loop.now() + timeout;
  // Bytes due exactly at the deadline still count.
  if (_inbound.empty() || _inbound.front().at > deadline) {
    // Blocks for the whole time-out.
    if (deadline > _loop.now()) _block(deadline - _loop.now());
    return std::nullopt;
  }
  if (_inbound.front().at > _loop.now()) _block(_inbound.front().at - _loop.now());
  SerialBytes chunk;
  // All arrivals already due are merged into one chunk of at most kSerialChunkLimit bytes; a
  // partly taken arrival keeps its rest at the front.
  while (!_inbound.empty() && _inbound.front().at <= _loop.now() && chunk.size() < serial::kSerialChunkLimit) {
    auto& front = _inbound.front().bytes;
    const std::size_t take = std::min(front.size(), serial::kSerialChunkLimit - chunk.size());
    chunk.insert(chunk.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
    if (front.empty()) _inbound.pop_front();
  }
  return chunk;
}

async::Task<std::optional<SerialBytes>> FakeSerialLink::nextChunk(async::Duration timeout) {
  co_return _read(timeout);
}

async::Task<std::optional<serial::SerialReceivedChunk>> FakeSerialLink::nextTimestampedChunk(
    async::Duration timeout) {
  auto bytes = _read(timeout);
  if (!bytes) co_return std::nullopt;
  co_return serial::SerialReceivedChunk::stampedAt(std::move(*bytes), _loop.wallClockMicros());
}

void FakeSerialLink::discardInput() {
  if (!_open) return;
  ++discards;
  // Only what has arrived by now is dropped; later bytes are still on the wire.
  while (!_inbound.empty() && _inbound.front().at <= _loop.now()) _inbound.pop_front();
}

}  // namespace corvantis::testing
