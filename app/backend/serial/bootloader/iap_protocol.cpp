/*
 * Builds and parses IAP frames and carries one request-and-reply exchange at a time over a
 * SerialLink. buildIapRequest assembles a request whole, and sendRequest writes it in one call.
 * receiveResponse scans the received bytes for the 55 AA header, reads the 8-byte body and hands
 * it to parseIapResponse. Received bytes wait in _pending between calls; _fill adds to it from the
 * link under a deadline on the loop's clock, and _take consumes one byte at a time. flush empties
 * both that buffer and the line.
 */
#include "app/backend/serial/bootloader/iap_protocol.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace corvantis::serial {

namespace {

constexpr std::uint8_t kHeader0 = 0x55;
constexpr std::uint8_t kHeader1 = 0xAA;
// A receive looks at this many bytes for a header before it gives up.
constexpr int kScanLimit = 256;
// Skipped bytes kept for the failure text.
constexpr std::size_t kPreludeLimit = 16;
constexpr async::Duration kFlushWait = std::chrono::milliseconds(10);

// Commands 1 to 9 match a request's own number; 0x10 and 0x11 are the generic replies.
bool isReplyCommand(int command) {
  return (command >= 1 && command <= 9) || command == IapCommand::replyValue || command == IapCommand::replyStatus;
}

// Bytes are listed in decimal: 01 55 becomes [1, 85].
std::string preludeText(const std::vector<std::uint8_t>& prelude) {
  std::string text = "[";
  for (std::size_t i = 0; i < prelude.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(prelude[i]);
  }
  return text + "]";
}

}  // namespace

namespace detail {

std::string iapHex(std::uint64_t value, int width) {
  char text[24];
  // With width 0 nothing is padded, so 0x1f gives 1f; width 8 gives 0000001f. 24 characters hold
  // any 64-bit value.
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

void appendU32Le(SerialBytes& bytes, std::uint32_t value) {
  // Least significant byte first: 0x11223344 appends 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace detail

std::string IapResponseFrame::toString() const {
  return "IapResponseFrame(command: " + std::to_string(command) + ", errorCode: " + std::to_string(errorCode) +
         ", data: " + std::to_string(data) + ")";
}

// The check value for the ASCII bytes 123456789 is 0x4B37.
std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) {
  // No library of ours has this CRC (zlib has CRC-32 only), and it is eight shifts per byte.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

SerialBytes buildIapRequest(std::uint8_t command, std::span<const std::uint8_t> data) {
  // Exactly 65535 bytes is still accepted; one more fails before anything is built.
  if (data.size() > kIapMaxRequestData) {
    throw std::invalid_argument("IAP请求数据过大: " + std::to_string(data.size()) + " > 65535");
  }
  SerialBytes frame;
  frame.reserve(7 + data.size());
  frame.push_back(kHeader0);
  frame.push_back(kHeader1);
  frame.push_back(command);
  frame.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  frame.insert(frame.end(), data.begin(), data.end());
  // The CRC starts at index 2, leaving out the two header bytes. A handshake with 4 data bytes
  // gives 11 bytes: 55 AA 01 04 00, the data, then the CRC low byte first.
  const std::uint16_t crc = modbusCrc16(std::span(frame).subspan(2));
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

IapParseResult parseIapResponse(std::span<const std::uint8_t> bytes) {
  // Checks run in order: length, command, error code, CRC. Only bytes 0 to 7 are read, so any
  // extra bytes are ignored.
  if (bytes.size() < 8) return std::string("读取响应数据失败");
  const int command = bytes[0];
  const int errorCode = bytes[1];
  if (!isReplyCommand(command)) return "未知命令: 0x" + detail::iapHex(static_cast<std::uint64_t>(command));
  if (errorCode > kIapMaxErrorCode) return "未知错误码: 0x" + detail::iapHex(static_cast<std::uint64_t>(errorCode));
  const std::uint16_t received = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  const std::uint16_t computed = modbusCrc16(bytes.first(6));
  if (received != computed) {
    return "CRC校验失败: 接收=0x" + detail::iapHex(received, 4) + ", 计算=0x" + detail::iapHex(computed, 4);
  }
  const std::uint32_t data = static_cast<std::uint32_t>(bytes[2]) | (static_cast<std::uint32_t>(bytes[3]) << 8) |
                             (static_cast<std::uint32_t>(bytes[4]) << 16) |
                             (static_cast<std::uint32_t>(bytes[5]) << 24);
  return IapResponseFrame{command, errorCode, data};
}

async::Task<void> IapProtocol::sendRequest(std::uint8_t command, SerialBytes data) {
  co_await _link.write(buildIapRequest(command, data));
}

async::Task<bool> IapProtocol::_fill(async::Duration deadline) {
  // Bytes already pending are used even after the deadline; only reading the line stops there. A
  // missing or empty chunk loops back.
  while (_pending.empty()) {
    const async::Duration now = _loop.now();
    // No byte is read from the line once the deadline has passed.
    if (now >= deadline) co_return false;
    // A read that comes back empty before the deadline is read again: the wait never ends early.
    auto chunk = co_await _link.nextChunk(deadline - now);
    if (chunk) _pending.insert(_pending.end(), chunk->begin(), chunk->end());
  }
  co_return true;
}

std::uint8_t IapProtocol::_take() {
  const std::uint8_t byte = _pending.front();
  _pending.pop_front();
  return byte;
}

async::Task<IapResponseFrame> IapProtocol::receiveResponse(async::Duration timeout) {
  const async::Duration deadline = _loop.now() + timeout;
  std::vector<std::uint8_t> prelude;
  auto skip = [&prelude](std::uint8_t byte) {
    if (prelude.size() < kPreludeLimit) prelude.push_back(byte);
  };

  // A 0x55 arms the scan, and a following 0xAA starts the body. Any other byte after a 0x55 puts
  // that 0x55 into the prelude, and the byte too unless it is itself 0x55, which stays armed. So
  // 01 55 55 AA finds the header at the last byte, with prelude [1, 85].
  bool armed = false;  // the previous byte was a 0x55 not yet placed
  int scanned = 0;
  // Only header-search bytes count toward the 256, not body bytes. One deadline covers both the
  // search and the body.
  while (scanned < kScanLimit) {
    const bool got = co_await _fill(deadline);
    if (!got) {
      // Silence with nothing read is IapNoResponse. Once any byte has been scanned, a timeout
      // falls through to IapInvalidResponse with the prelude.
      if (scanned == 0) throw IapNoResponse();
      break;
    }
    const std::uint8_t byte = _take();
    ++scanned;
    if (!armed) {
      if (byte == kHeader0) {
        armed = true;
      } else {
        skip(byte);
      }
      continue;
    }
    if (byte == kHeader1) {
      std::uint8_t body[8];
      for (auto& slot : body) {
        const bool more = co_await _fill(deadline);
        if (!more) throw IapInvalidResponse("读取响应数据失败");
        slot = _take();
      }
      // A body that fails parsing stays consumed, so the next receive starts after it.
      auto parsed = parseIapResponse(body);
      if (auto* reason = std::get_if<std::string>(&parsed)) throw IapInvalidResponse(*reason);
      co_return std::get<IapResponseFrame>(parsed);
    }
    skip(kHeader0);
    if (byte != kHeader0) {
      skip(byte);
      armed = false;
    }
  }
  throw IapInvalidResponse("扫描" + std::to_string(scanned) + "字节仍未找到响应帧头，前导=" + preludeText(prelude));
}

async::Task<IapResponseFrame> IapProtocol::executeCommand(std::uint8_t command, SerialBytes data,
                                                          async::Duration timeout) {
  co_await sendRequest(command, std::move(data));
  auto frame = co_await receiveResponse(timeout);
  // Only the reply's error code is checked, not its command number.
  if (frame.errorCode != 0) {
    throw IapCommandException("IAP命令执行失败: command=0x" + detail::iapHex(command) + ", error_code=0x" +
                              detail::iapHex(static_cast<std::uint64_t>(frame.errorCode)) + ", response_data=0x" +
                              detail::iapHex(frame.data));
  }
  co_return frame;
}

async::Task<void> IapProtocol::flush() {
  // Pending bytes go first so nothing buffered survives. Whatever chunk arrives within 10 ms is
  // dropped, and then the driver's input is discarded once more.
  _pending.clear();
  try {
    _link.discardInput();
    auto ignored = co_await _link.nextChunk(kFlushWait);
    (void)ignored;
    _link.discardInput();
  } catch (...) {
    // A closed or failed link has nothing left to clear; the next command reports it.
  }
}

}  // namespace corvantis::serial
