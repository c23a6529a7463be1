#pragma once
// Servos behind a FakeSerialLink: each has a 256-byte register space and answers READ, WRITE and
// REG WRITE after a reply delay; ACTION and SYNC WRITE are carried out without a reply. Its frame
// handling is written apart from the tool's codec, so the two check each other.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tests/support/fake_serial_link.hpp"

namespace corvantis::testing {

struct FakeServo {
  std::array<std::uint8_t, 256> registers{};
  std::optional<async::Duration> replyDelay;  // the bus default when none
  std::uint8_t errorByte = 0;
  bool silent = false;         // answers nothing
  std::optional<std::size_t> truncateDataTo;  // a READ reply carries at most this many data bytes
  std::optional<std::uint8_t> replyAsId;  // answers under another ID
  std::optional<std::pair<std::uint8_t, std::uint8_t>> pendingWrite;  // address and length, for ACTION
  std::vector<std::uint8_t> pendingData;

  void setU16(std::size_t address, std::uint16_t value) {
    registers[address] = static_cast<std::uint8_t>(value & 0xFF);
    registers[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }
};

class FakeServoBus {
 public:
  // Attaches to `link` (its onWrite).
  explicit FakeServoBus(FakeSerialLink& link, async::Duration replyDelay = std::chrono::milliseconds(1));

  // A servo with plausible registers: firmware v3.7, model code 0x0001, ID in register 5, 12.0 V, 35 °C.
  FakeServo& add(std::uint8_t id);
  FakeServo& servo(std::uint8_t id) { return _servos.at(id); }
  bool has(std::uint8_t id) const { return _servos.count(id) != 0; }

  async::Duration replyDelay;
  // Every frame received, whole.
  std::vector<SerialBytes> frames;

  static std::uint8_t checksum(const std::uint8_t* begin, const std::uint8_t* end);
  static SerialBytes frame(std::uint8_t id, std::uint8_t instructionOrError, const std::vector<std::uint8_t>& params);

 private:
  void _received(const SerialBytes& bytes);
  void _handle(std::uint8_t id, std::uint8_t instruction, const std::vector<std::uint8_t>& params);

  FakeSerialLink& _link;
  std::map<std::uint8_t, FakeServo> _servos;
  SerialBytes _pending;
};

}  // namespace corvantis::testing
