/*
 * Written frames reach _received through the link's onWrite: outside the boot loader only the
 * restart frame counts, inside it bytes collect in _pending and are cut into frames of 55 AA,
 * command, a little-endian length, payload and a CRC-16 over everything after the 55 AA. Each
 * valid frame is logged in requests and passed to _handle, which records erases and flash writes
 * and calls _answer; _answer applies the fault fields and schedules the reply through the link's
 * deliver.
 */
#include "tests/support/fake_boot_loader.hpp"

#include <array>

namespace corvantis::testing {

namespace {

// CRC-16/MODBUS by table, apart from the tool's bitwise one.
std::uint16_t crc16(const std::uint8_t* begin, const std::uint8_t* end) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned value = i;
      for (int k = 0; k < 8; ++k) value = (value >> 1) ^ ((value & 1) ? 0xA001u : 0u);
      t[i] = static_cast<std::uint16_t>(value);
    }
    return t;
  }();
  unsigned crc = 0xFFFF;
  for (auto* p = begin; p != end; ++p) crc = (crc >> 8) ^ table[(crc ^ *p) & 0xFF];
  return static_cast<std::uint16_t>(crc);
}

// Reads four bytes little-endian; a payload too short for them reads as 0, so a truncated erase or
// write request uses address or size 0.
std::uint32_t u32At(const SerialBytes& bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

FakeBootLoader::FakeBootLoader(FakeSerialLink& link, std::uint32_t hardware, async::Duration delay)
    : replyDelay(delay), hardwareWord(hardware), _link(link) {
  // The link keeps a pointer to this loader in onWrite, so no write may reach the link after the
  // loader is gone.
  _link.onWrite = [this](const SerialBytes& bytes) { _received(bytes); };
}

std::vector<std::uint8_t> FakeBootLoader::commands() const {
  std::vector<std::uint8_t> out;
  for (const auto& r : requests) out.push_back(r.command);
  return out;
}

SerialBytes FakeBootLoader::flashFrom(std::uint32_t address) const {
  SerialBytes out;
  // Walks the ordered map while keys stay consecutive: with bytes at 0x100, 0x101 and 0x103,
  // flashFrom(0x100) returns two bytes; an address never written gives an empty result.
  for (auto it = flash.find(address); it != flash.end() && it->first == address + out.size(); ++it) {
    out.push_back(it->second);
  }
  return out;
}

SerialBytes FakeBootLoader::reply(std::uint8_t command, std::uint8_t errorCode, std::uint32_t data) {
  SerialBytes out{0x55,
                  0xAA,
                  command,
                  errorCode,
                  static_cast<std::uint8_t>(data),
                  static_cast<std::uint8_t>(data >> 8),
                  static_cast<std::uint8_t>(data >> 16),
                  static_cast<std::uint8_t>(data >> 24)};
  // The CRC skips the 55 AA header and is appended low byte first, making every reply 10 bytes
  // long.
  const std::uint16_t crc = crc16(out.data() + 2, out.data() + out.size());
  out.push_back(static_cast<std::uint8_t>(crc));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

void FakeBootLoader::_received(const SerialBytes& bytes) {
  if (!inBootLoader) {
    // The servo firmware: only its restart frame FF FF id 02 08 checksum matters here.
    if (bytes.size() == 6 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[3] == 2 && bytes[4] == 8 &&
        (bytes[2] == servoId || bytes[2] == 254)) {
      inBootLoader = true;
      // A restart always returns to 230400, whatever rate command 8 set before.
      baudRate = 230400;
      ++restarts;
    }
    return;
  }
  // A UART at another speed reads garbage: nothing it could answer.
  if (_link.baudRate() != baudRate) return;
  _pending.insert(_pending.end(), bytes.begin(), bytes.end());
  while (true) {
    std::size_t start = 0;
    while (start + 1 < _pending.size() && !(_pending[start] == 0x55 && _pending[start + 1] == 0xAA)) ++start;
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(start));
    if (_pending.size() < 5) return;
    const std::size_t length = _pending[3] | (_pending[4] << 8);
    // A whole frame is 7 + length bytes: a length of 8 needs 15.
    if (_pending.size() < 7 + length) return;
    const std::uint16_t crc = static_cast<std::uint16_t>(_pending[5 + length] | (_pending[6 + length] << 8));
    if (crc != crc16(_pending.data() + 2, _pending.data() + 5 + length)) {
      // Only the header is dropped, so a real header inside the broken frame can still be found on
      // the next pass.
      _pending.erase(_pending.begin(), _pending.begin() + 2);
      continue;
    }
    BootLoaderRequest request{_pending[2], SerialBytes(_pending.begin() + 5, _pending.begin() + 5 + length), baudRate};
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(7 + length));
    requests.push_back(request);
    _handle(request);
  }
}

void FakeBootLoader::_answer(std::uint8_t requestCommand, std::uint8_t command, std::uint8_t errorCode,
                             std::uint32_t data, async::Duration after) {
  if (silentCommands.count(requestCommand)) return;
  if (auto it = errorCodes.find(requestCommand); it != errorCodes.end()) errorCode = it->second;
  SerialBytes bytes = noise;
  SerialBytes frame = reply(command, errorCode, data);
  // Flipping bits in the last byte breaks the CRC's high byte.
  if (badCrcCommands.count(requestCommand)) frame.back() ^= 0x5A;
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  _link.deliver(std::move(bytes), after);
}

void FakeBootLoader::_handle(const BootLoaderRequest& request) {
  const auto& d = request.data;
  switch (request.command) {
    case 1:
      _answer(1, handshakeReplyCommand, handshakeErrorCode, hardwareWord, replyDelay);
      if (duplicateHandshakeAfter) {
        _answer(1, handshakeReplyCommand, handshakeErrorCode, hardwareWord, replyDelay + *duplicateHandshakeAfter);
      }
      return;
    case 2:
      erases.emplace_back(u32At(d, 0), u32At(d, 4));
      _answer(2, 2, 0, 0, replyDelay);
      return;
    case 3: {
      const std::uint32_t address = u32At(d, 0);
      // Payload bytes from index 8 on are stored from the address in bytes 0 to 3; bytes 4 to 7
      // are not read here.
      for (std::size_t i = 8; i < d.size(); ++i) flash[address + static_cast<std::uint32_t>(i - 8)] = d[i];
      _answer(3, 3, 0, 0, replyDelay);
      return;
    }
    case 4:
    case 5:
    case 6:
      _answer(request.command, request.command, 0, 0, replyDelay);
      // Commands 5 and 6 leave the boot loader after their reply, but a silenced 5 or 6 sends
      // nothing and stays in it; 4 stays in it either way.
      if (request.command != 4 && !silentCommands.count(request.command)) inBootLoader = false;
      return;
    case 7:
      if (writeLength) {
        _answer(7, 0x10, 0, *writeLength, replyDelay);
      } else {
        _answer(7, 0x11, 2, 0, replyDelay);
      }
      return;
    case 8: {
      if (d.empty()) {
        _answer(8, 0x10, 0, maxBaudRate, replyDelay);
        return;
      }
      const std::uint32_t rate = u32At(d, 0);
      _answer(8, 0x10, 0, refuseBaudRate ? 115200 : rate, replyDelay);
      // The new speed holds from right after the reply.
      if (!refuseBaudRate && !silentCommands.count(8)) baudRate = static_cast<int>(rate);
      return;
    }
    case 9:
      _answer(9, 0x10, 0, static_cast<std::uint32_t>(baudRate), replyDelay);
      return;
    // Unknown commands stay logged in requests but get no answer.
    default:
      return;
  }
}

}  // namespace corvantis::testing
