/*
 * Drives one boot-loader session step by step on top of IapProtocol. Each function sends one
 * command, waits for a reply with its own timeout from IapWait, and turns the reply or its absence
 * into a return value or a failure. The handshake is repeated until it is accepted, rejected,
 * cancelled or ten seconds have passed. The write length and maximum rate are queried on the same
 * conversation. negotiateBaudRate moves both ends to a new speed, or back to 230400 through
 * restoreDefaultBaud. Firmware is erased, written chunk by chunk with writeFirmwareData, verified
 * and executed, all on the same conversation and link.
 */
#include "app/backend/serial/bootloader/iap_client.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/async/timing.hpp"

namespace corvantis::serial {

namespace {

using detail::appendU32Le;
using detail::iapHex;

// Four little-endian bytes: for example, 230400 (0x38400) gives 00 84 03 00.
SerialBytes u32Data(std::uint32_t value) {
  SerialBytes bytes;
  appendU32Le(bytes, value);
  return bytes;
}

// A handshake may be answered with the handshake's own command number or with either generic reply
// number.
bool isHandshakeReply(int command) {
  return command == IapCommand::handshake || command == IapCommand::replyValue || command == IapCommand::replyStatus;
}

// A 0x10 reply without error.
bool isValueReply(const IapResponseFrame& frame) {
  return frame.command == IapCommand::replyValue && frame.errorCode == 0;
}

}  // namespace

namespace detail {

// Shared text for handshake failures, each field in hex without padding: command 1, error 0 and
// data 0x1234 give 命令=0x1，错误码=0x0，数据=0x1234.
std::string iapFrameDescription(int command, int errorCode, std::uint32_t data) {
  return "命令=0x" + iapHex(static_cast<std::uint64_t>(command)) + "，错误码=0x" +
         iapHex(static_cast<std::uint64_t>(errorCode)) + "，数据=0x" + iapHex(data);
}

async::Task<void> restoreDefaultBaud(IapProtocol& iap, SerialLink& link) {
  // When the link already runs at 230400, no request is sent, but the link is still set, the pause
  // taken and the line flushed.
  if (link.baudRate() != kIapDefaultBaudRate) {
    // Said at the current rate; the boot loader does not answer a change back to its default.
    try {
      co_await iap.sendRequest(IapCommand::baudRate, u32Data(kIapDefaultBaudRate));
    } catch (...) {
    }
  }
  // The link moves even when the request failed, so both sides are meant to end at the default.
  co_await link.setBaudRate(kIapDefaultBaudRate);
  // The 350 ms pause comes before the flush, so bytes that arrive during the switch are dropped
  // with it.
  co_await async::delay(IapWait::afterRestore);
  co_await iap.flush();
}

}  // namespace detail

void validateHandshakeHardwareVersion(std::uint32_t hardwareId, std::uint32_t data) {
  // Only the low 16 bits of the reply data are compared: data 0x00A51234 yields 0x1234. Both
  // values appear as eight hex digits in the failure text.
  const std::uint32_t actual = data & 0xFFFF;
  if (actual != hardwareId) {
    throw IapHandshakeFailure("设备硬件版本不匹配，期望 0x" + iapHex(hardwareId, 8) + "，实际 0x" + iapHex(actual, 8));
  }
}

void validateHandshakeResponse(std::uint32_t hardwareId, const IapResponseFrame& frame) {
  const std::string description = detail::iapFrameDescription(frame.command, frame.errorCode, frame.data);
  if (!isHandshakeReply(frame.command)) throw IapHandshakeFailure("收到非握手响应，" + description);
  // Error code 12 is let through like 0, and the hardware check still runs on its data.
  if (frame.errorCode != 0 && frame.errorCode != 12) throw IapHandshakeFailure("设备返回错误，" + description);
  validateHandshakeHardwareVersion(hardwareId, frame.data);
}

async::Task<IapHandshakeAttempt> handshakeOnce(IapProtocol& iap, std::uint32_t hardwareId, async::Duration wait) {
  // A zero id is rejected before anything is sent.
  if (hardwareId == 0) co_return IapHandshakeRejected{IapHandshakeFailure("握手必须提供有效的硬件 ID")};
  bool sent = false;
  try {
    co_await iap.sendRequest(IapCommand::handshake, u32Data(hardwareId));
    sent = true;
  } catch (...) {
  }
  // A failed send counts as silence, not as a rejection, so handshakeWithRetry keeps trying.
  if (!sent) co_return IapHandshakeNoResponse{};

  // Decided outside the handlers: no coroutine step inside a catch block.
  std::optional<IapHandshakeAttempt> outcome;
  // Only receive and validation failures are mapped here. Any other exception from the receive
  // leaves the coroutine. An invalid reply counts as a rejection and so ends the retry loop.
  try {
    const auto frame = co_await iap.receiveResponse(wait);
    validateHandshakeResponse(hardwareId, frame);
    outcome = IapHandshakeOk{};
  } catch (const IapNoResponse&) {
    outcome = IapHandshakeNoResponse{};
  } catch (const IapInvalidResponse& invalid) {
    outcome = IapHandshakeRejected{IapHandshakeFailure(invalid.message())};
  } catch (const IapHandshakeFailure& failure) {
    outcome = IapHandshakeRejected{failure};
  }
  co_return *outcome;
}

async::Task<bool> handshakeWithRetry(IapProtocol& iap, std::uint32_t hardwareId, std::function<bool()> isCancelled) {
  const async::Duration start = iap.now();
  // The ten seconds run on the conversation's clock and are checked only before each try, so a try
  // begun just before the limit still runs to its end.
  while (iap.now() - start < IapWait::handshakeRetryLimit) {
    if (isCancelled && isCancelled()) co_return false;
    const async::Duration tryStart = iap.now();
    auto attempt = co_await handshakeOnce(iap, hardwareId);
    if (std::holds_alternative<IapHandshakeOk>(attempt)) co_return true;
    // A rejection ends the loop at once by throwing; only silence leads to another try.
    if (auto* rejected = std::get_if<IapHandshakeRejected>(&attempt)) throw rejected->failure;
    // A try that could not even send took no time; without a pause the loop would spin on a dead port
    // for the whole 10 s.
    const async::Duration spent = iap.now() - tryStart;
    // A silent try that waited the full 5 ms gets no pause; one that failed to send in 0 ms waits
    // 5 ms.
    if (spent < IapWait::handshake) co_await async::delay(IapWait::handshake - spent);
  }
  co_return false;
}

async::Task<int> getWriteMaxLength(IapProtocol& iap) {
  // The first command after a handshake: an answer to an earlier, unanswered try (or a duplicate) may
  // still be on its way, and it would read as a write length.
  co_await iap.flush();
  co_await iap.sendRequest(IapCommand::queryWriteLength);
  const auto frame = co_await iap.receiveResponse(IapWait::query);
  if (isValueReply(frame)) {
    const std::uint32_t length = frame.data;
    // Accepted lengths run from 16 to 65520 in steps of 16: 1024 passes, 1000 fails the alignment
    // check, and 0 or 70000 fail the range check.
    if (length == 0 || length > static_cast<std::uint32_t>(kIapMaxWriteLength)) {
      throw IapCommandException("设备返回的写入包长超出协议范围: " + std::to_string(length));
    }
    if (length % 16 != 0) throw IapCommandException("设备返回的写入包长未按 AES 块对齐: " + std::to_string(length));
    co_return static_cast<int>(length);
  }
  // A status reply with error code 2 yields the default 1024. Any other reply fails with its
  // command, error code and data in the text.
  if (frame.command == IapCommand::replyStatus && frame.errorCode == 2) co_return kIapDefaultWriteLength;
  throw IapCommandException("获取设备写入包长失败: command=0x" + iapHex(static_cast<std::uint64_t>(frame.command)) +
                            ", error_code=0x" + iapHex(static_cast<std::uint64_t>(frame.errorCode)) + ", data=0x" +
                            iapHex(frame.data));
}

async::Task<int> getMaxBaudRate(IapProtocol& iap) {
  std::optional<int> rate;
  try {
    co_await iap.sendRequest(IapCommand::baudRate);
    const auto frame = co_await iap.receiveResponse(IapWait::query);
    // A rate beyond int would turn negative on the way to the link.
    if (isValueReply(frame) && frame.data >= static_cast<std::uint32_t>(kIapDefaultBaudRate) &&
        frame.data <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
      rate = static_cast<int>(frame.data);
    }
  } catch (...) {
  }
  // Any failure, a wrong reply, or a value below 230400 or above INT_MAX reaches this fall-back.
  // The flush clears a reply that was unusable or may still arrive late.
  if (rate) co_return *rate;
  co_await iap.flush();
  co_return kIapDefaultBaudRate;
}

async::Task<int> negotiateBaudRate(IapProtocol& iap, SerialLink& link, int target) {
  if (target == 0) throw IapCommandException("目标波特率不能为0");
  // No exchange happens when the link already runs at the target.
  if (link.baudRate() == target) co_return target;
  const auto wanted = static_cast<std::uint32_t>(target);
  auto confirms = [wanted](const IapResponseFrame& frame) { return isValueReply(frame) && frame.data == wanted; };

  bool agreed = false;
  try {
    co_await iap.sendRequest(IapCommand::baudRate, u32Data(wanted));
    const auto offer = co_await iap.receiveResponse(IapWait::query);
    // The boot loader must echo exactly the target in an error-free 0x10 reply; anything else goes
    // to the fall-back.
    if (!confirms(offer)) throw IapCommandException("设备未接受目标波特率");
    // The link changes only after the offer is confirmed, so the confirmations below are sent at
    // the new rate.
    co_await link.setBaudRate(target);
    // Up to two confirmations are sent. A timeout retries, while a reply that does not echo the
    // target stops at once; without agreement, the fall-back follows either way.
    for (int attempt = 0; attempt < 2 && !agreed; ++attempt) {
      co_await iap.sendRequest(IapCommand::confirmBaudRate);
      std::optional<IapResponseFrame> reply;
      try {
        reply = co_await iap.receiveResponse(IapWait::confirmBaudRate);
      } catch (const IapNoResponse&) {
        continue;  // silence is worth a second try
      }
      if (!confirms(*reply)) break;
      agreed = true;
    }
  } catch (...) {
    // Whatever went wrong, both sides go back to the default speed.
  }
  if (agreed) co_return target;
  // Reached on any failure before agreement, link failures included, so this function throws only
  // for a target of 0 or when restoring the link's rate fails.
  co_await detail::restoreDefaultBaud(iap, link);
  co_return kIapDefaultBaudRate;
}

async::Task<bool> eraseFlash(IapProtocol& iap, std::uint32_t address, std::uint32_t size) {
  // Request data: address and size as little-endian u32, then the byte 0x01, nine bytes in all.
  SerialBytes data;
  appendU32Le(data, address);
  appendU32Le(data, size);
  data.push_back(0x01);
  bool erased = false;
  try {
    co_await iap.executeCommand(IapCommand::erase, std::move(data), IapWait::erase);
    erased = true;
  } catch (const IapCommandException&) {
  } catch (const IapReceiveError&) {
  }
  // Refusals and receive failures give false; other failures, such as a link error, propagate. The
  // 50 ms pause follows only a success.
  if (!erased) co_return false;
  co_await async::delay(IapWait::afterErase);
  co_return true;
}

namespace {
// A command whose failure, of any kind, is a plain false for the driver to word.
async::Task<bool> succeeds(IapProtocol& iap, std::uint8_t command, SerialBytes data, async::Duration wait) {
  bool done = false;
  try {
    co_await iap.executeCommand(command, std::move(data), wait);
    done = true;
  } catch (...) {
  }
  co_return done;
}
}  // namespace

async::Task<bool> verifyFirmware(IapProtocol& iap, std::uint32_t address, std::uint32_t originalSize,
                                 std::uint32_t crc32) {
  // Twelve bytes: address, original size and CRC-32, each little-endian.
  SerialBytes data;
  appendU32Le(data, address);
  appendU32Le(data, originalSize);
  appendU32Le(data, crc32);
  co_return co_await succeeds(iap, IapCommand::verify, std::move(data), IapWait::verify);
}

async::Task<bool> executeFirmware(IapProtocol& iap, std::uint32_t address) {
  co_return co_await succeeds(iap, IapCommand::execute, u32Data(address), IapWait::execute);
}

async::Task<bool> resetDevice(IapProtocol& iap) {
  co_return co_await succeeds(iap, IapCommand::reset, {}, IapWait::reset);
}

async::Task<void> writeFlashChunk(IapProtocol& iap, std::uint32_t address, SerialBytes chunk, int baudRate,
                                  int writeLength) {
  const std::size_t length = chunk.size();
  // Checked before any pause or I/O. A negative length refuses every chunk, even an empty one.
  if (writeLength < 0 || length > static_cast<std::size_t>(writeLength)) {
    throw IapWriteChunkFailure("数据块过大: " + std::to_string(length) + " > " + std::to_string(writeLength) +
                               "（当前波特率 " + std::to_string(baudRate) + "）");
  }
  std::exception_ptr failure;
  try {
    // Each chunk is preceded by a 1 ms pause and a flush, so a stray byte from an earlier reply is
    // not read as this chunk's answer.
    co_await async::delay(IapWait::beforeWrite);
    co_await iap.flush();
    SerialBytes data;
    data.reserve(8 + length);
    appendU32Le(data, address);
    // The length field is the chunk's own size, which for the last chunk may be below writeLength.
    appendU32Le(data, static_cast<std::uint32_t>(length));
    data.insert(data.end(), chunk.begin(), chunk.end());
    co_await iap.executeCommand(IapCommand::write, std::move(data), IapWait::write);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every failure, whether a refusal, a timeout or a link error, is rethrown as
  // IapWriteChunkFailure carrying the original failure's text.
  if (!failure) co_return;
  throw IapWriteChunkFailure("写入块最终失败: address=0x" + iapHex(address, 8) + ", length=" + std::to_string(length) +
                             ", attempts=1: " + failureText(failure));
}

async::Task<void> writeFirmwareData(IapProtocol& iap, std::uint32_t address, SerialBytes data, int baudRate,
                                    std::function<void(int percent)> onPercent, int writeLength) {
  // A length of 0 would never move on.
  if (writeLength <= 0) throw std::invalid_argument("write length must be positive");
  const std::size_t total = data.size();
  const auto step = static_cast<std::size_t>(writeLength);
  // For example, 2500 bytes with writeLength 1024 are written at offsets 0, 1024 and 2048, the
  // last chunk 452 bytes, reporting 40, 81 and 100 percent. Empty data writes and reports nothing,
  // so the division never sees zero.
  for (std::size_t offset = 0; offset < total; offset += step) {
    const std::size_t end = std::min(offset + step, total);
    SerialBytes chunk(data.begin() + static_cast<std::ptrdiff_t>(offset),
                      data.begin() + static_cast<std::ptrdiff_t>(end));
    // A failed chunk stops the loop. The chunks before it stay written, and no percent is reported
    // for the failed one.
    co_await writeFlashChunk(iap, address + static_cast<std::uint32_t>(offset), std::move(chunk), baudRate,
                             writeLength);
    if (onPercent) onPercent(static_cast<int>(static_cast<std::uint64_t>(end) * 100 / total));
  }
}

}  // namespace corvantis::serial
