#pragma once
// A servo's boot loader behind a FakeSerialLink: it parses request frames on its own, answers them after
// a reply delay and keeps what is erased and written. It hears only frames written while the link runs
// at its own speed, as a real UART would; a rate it accepts takes effect right after its reply. Faults
// are fields to set. It replaces the link's onWrite.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tests/support/fake_serial_link.hpp"

namespace corvantis::testing {

struct BootLoaderRequest {
  std::uint8_t command = 0;
  SerialBytes data;
  int baudRate = 0;  // the link's rate when it was written
  bool operator==(const BootLoaderRequest&) const = default;
};

class FakeBootLoader {
 public:
  explicit FakeBootLoader(FakeSerialLink& link, std::uint32_t hardwareWord = 0x1234,
                          async::Duration replyDelay = std::chrono::milliseconds(1));

  // Script.
  async::Duration replyDelay;
  std::uint32_t hardwareWord;  // data of the handshake reply
  std::uint8_t handshakeReplyCommand = 0x10;
  std::uint8_t handshakeErrorCode = 0;
  std::optional<std::uint32_t> writeLength = 256;  // none: 0x11 error 2 (query unknown)
  std::uint32_t maxBaudRate = 1000000;
  int baudRate = 230400;                                   // the boot loader's own speed
  bool refuseBaudRate = false;                             // answers command 8 with a rate other than asked
  std::set<int> silentCommands;                            // commands it never answers
  std::map<int, std::uint8_t> errorCodes;                  // error code of the reply to a command
  std::set<int> badCrcCommands;                            // replies to these carry a broken CRC
  SerialBytes noise;                                       // bytes sent before every reply
  std::optional<async::Duration> duplicateHandshakeAfter;  // the handshake reply once more, this much later
  // Restart into the boot loader on a servo frame with instruction 8 to this id (254 for any); while not
  // in the boot loader it hears nothing.
  bool inBootLoader = true;
  std::uint8_t servoId = 1;

  // Observations.
  std::vector<BootLoaderRequest> requests;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> erases;  // address, size
  std::map<std::uint32_t, std::uint8_t> flash;                  // written bytes by address
  int restarts = 0;

  std::vector<std::uint8_t> commands() const;
  // The bytes written from `address` on, up to the first gap.
  SerialBytes flashFrom(std::uint32_t address) const;

  // A reply frame, for tests that script bytes by hand.
  static SerialBytes reply(std::uint8_t command, std::uint8_t errorCode, std::uint32_t data);

 private:
  void _received(const SerialBytes& bytes);
  void _handle(const BootLoaderRequest& request);
  void _answer(std::uint8_t requestCommand, std::uint8_t command, std::uint8_t errorCode, std::uint32_t data,
               async::Duration after);

  FakeSerialLink& _link;
  SerialBytes _pending;
};

}  // namespace corvantis::testing
