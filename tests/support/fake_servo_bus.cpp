/*
 * Simulates servos on the far end of a FakeSerialLink. The constructor hooks the link's onWrite,
 * so every byte the tool writes reaches _received. _received rebuilds frames from a buffer,
 * records each one and passes those with a matching checksum to _handle. _handle applies the
 * instruction to the addressed servo's registers. For READ, WRITE and REG WRITE it sends a reply
 * through the link after the servo's delay or the bus's. REG WRITE holds its data in pendingWrite
 * until an ACTION copies it into the registers.
 */
#include "tests/support/fake_servo_bus.hpp"

namespace corvantis::testing {

FakeServoBus::FakeServoBus(FakeSerialLink& link, async::Duration delay) : replyDelay(delay), _link(link) {
  // The hook captures this, so the bus must outlive the link's use of onWrite; a second bus on the
  // same link replaces the hook.
  _link.onWrite = [this](const SerialBytes& bytes) { _received(bytes); };
}

FakeServo& FakeServoBus::add(std::uint8_t id) {
  // Adding an id that already exists replaces that servo with a fresh one, dropping its old
  // registers and settings.
  FakeServo& s = _servos[id] = FakeServo{};
  auto& r = s.registers;
  r[0] = 3;
  r[1] = 7;
  r[3] = 0x00;
  r[4] = 0x01;
  r[5] = id;
  r[6] = 1;
  // setU16 stores the low byte first: 4095 puts 0xFF at 11 and 0x0F at 12.
  s.setU16(11, 4095);
  r[13] = 70;
  r[14] = 140;
  r[15] = 50;
  s.setU16(16, 1000);
  r[62] = 120;
  r[63] = 35;
  s.setU16(56, 2048);
  s.setU16(67, 2048);
  return s;
}

std::uint8_t FakeServoBus::checksum(const std::uint8_t* begin, const std::uint8_t* end) {
  unsigned sum = 0;
  for (auto* p = begin; p != end; ++p) sum += *p;
  // Example: frame(1, 0, {}) sums 01 + 02 + 00 = 3, and ~3 & 0xFF gives 0xFC.
  return static_cast<std::uint8_t>(~sum & 0xFF);
}

SerialBytes FakeServoBus::frame(std::uint8_t id, std::uint8_t code, const std::vector<std::uint8_t>& params) {
  // The length byte counts the code, the params and the checksum, so three params give 5.
  SerialBytes out{0xFF, 0xFF, id, static_cast<std::uint8_t>(params.size() + 2), code};
  out.insert(out.end(), params.begin(), params.end());
  out.push_back(checksum(out.data() + 2, out.data() + out.size()));
  return out;
}

void FakeServoBus::_received(const SerialBytes& bytes) {
  _pending.insert(_pending.end(), bytes.begin(), bytes.end());
  while (true) {
    std::size_t start = 0;
    while (start + 1 < _pending.size() && !(_pending[start] == 0xFF && _pending[start + 1] == 0xFF)) ++start;
    if (start + 1 >= _pending.size()) {
      _pending.clear();
      return;
    }
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(start));
    // Returns to wait for more bytes until the whole frame has arrived; a frame is its length byte
    // plus 4, so length 4 needs 8 bytes.
    if (_pending.size() < 4 || _pending.size() < std::size_t(_pending[3]) + 4) return;
    const std::size_t total = std::size_t(_pending[3]) + 4;
    SerialBytes packet(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(total));
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(total));
    // Recorded before the checksum test, so frames also holds frames that _handle never sees.
    frames.push_back(packet);
    if (checksum(packet.data() + 2, packet.data() + total - 1) != packet[total - 1]) continue;
    _handle(packet[2], packet[4], std::vector<std::uint8_t>(packet.begin() + 5, packet.end() - 1));
  }
}

void FakeServoBus::_handle(std::uint8_t id, std::uint8_t instruction, const std::vector<std::uint8_t>& params) {
  // Each entry is one id followed by length data bytes; unknown ids are skipped, and no reply is
  // sent.
  if (instruction == 0x83 && id == 254 && params.size() >= 2) {  // SYNC WRITE
    const std::size_t address = params[0], length = params[1];
    for (std::size_t i = 2; i + 1 + length <= params.size(); i += length + 1) {
      auto it = _servos.find(params[i]);
      if (it == _servos.end()) continue;
      for (std::size_t k = 0; k < length && address + k < 256; ++k) it->second.registers[address + k] = params[i + 1 + k];
    }
    return;
  }
  if (instruction == 5) {  // ACTION
    for (auto& [servoId, s] : _servos) {
      if ((id == 254 || id == servoId) && s.pendingWrite) {
        for (std::size_t k = 0; k < s.pendingData.size() && s.pendingWrite->first + k < 256; ++k)
          s.registers[s.pendingWrite->first + k] = s.pendingData[k];
        s.pendingWrite.reset();
      }
    }
    return;
  }
  auto it = _servos.find(id);
  // Id 254 and unknown or silent servos get no reply, and a READ or WRITE sent to them changes no
  // registers.
  if (id == 254 || it == _servos.end() || it->second.silent) return;
  FakeServo& s = it->second;
  const std::uint8_t replyId = s.replyAsId ? *s.replyAsId : id;
  const async::Duration delay = s.replyDelay ? *s.replyDelay : replyDelay;
  if (instruction == 2 && params.size() >= 2) {  // READ
    std::vector<std::uint8_t> data;
    for (std::size_t k = 0; k < params[1] && params[0] + k < 256; ++k) data.push_back(s.registers[params[0] + k]);
    if (s.truncateDataTo && data.size() > *s.truncateDataTo) data.resize(*s.truncateDataTo);
    _link.deliver(frame(replyId, s.errorByte, data), delay);
  } else if ((instruction == 3 || instruction == 4) && !params.empty()) {  // WRITE, REG WRITE
    std::vector<std::uint8_t> data(params.begin() + 1, params.end());
    if (instruction == 3) {
      for (std::size_t k = 0; k < data.size() && params[0] + k < 256; ++k) s.registers[params[0] + k] = data[k];
    } else {
      // Only one pending write is kept, so a second REG WRITE before ACTION replaces the first.
      s.pendingWrite = std::make_pair(params[0], static_cast<std::uint8_t>(data.size()));
      s.pendingData = data;
    }
    _link.deliver(frame(replyId, s.errorByte, {}), delay);
  }
}

}  // namespace corvantis::testing
