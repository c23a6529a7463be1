// The boot-loader client on the Linux link against tools/servo_sim in its boot-loader mode, over a socat
// pair: the simulator's framing and CRC are written apart from ours, so the two check each other.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>

#include "app/backend/serial/bootloader/iap_client.hpp"
#include "app/backend/serial/link/linux_serial_link.hpp"
#include "app/backend/serial/protocol/servo_protocol.hpp"
#include "platform/async/timing.hpp"
#include "platform/core/failure.hpp"
#include "tests/support/rescan.hpp"
#include "tests/support/socat_pair.hpp"
#include "tests/support/servo_sim_process.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::ServoSimProcess;
using testing::SocatPair;

// Runs `task` on a real loop on this thread: the link blocks, the client's pauses are timers.
template <class T>
T runOnLoop(async::Task<T> task) {
  async::ThreadLoop loop;
  std::optional<async::Future<T>> future;
  loop.post([&] {
    future = async::startFuture(std::move(task));
    future->onComplete([&](const async::Future<T>&) { loop.quit(); });
  });
  loop.run();
  if constexpr (std::is_void_v<T>) {
    future->get();
  } else {
    return future->get();
  }
}

SerialBytes firmwareImage(std::size_t size) {
  SerialBytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
  return image;
}

std::uint32_t crc32Of(const SerialBytes& bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct UpgradeRun {
  SerialLink* link;
  SerialBytes image;
  bool reboot = true;
  // Outcomes.
  bool handshake = false;
  int writeLength = 0;
  int maxRate = 0;
  int rate = 0;
  bool erased = false;
  std::vector<int> percents{};
  bool badCrcVerified = true;
  bool verified = false;
  bool reset = false;
};

// What the upgrade driver does with a servo, step by step.
async::Task<void> upgrade(UpgradeRun* run) {
  SerialLink& link = *run->link;
  if (run->reboot) {
    co_await link.write(buildServoFrame(1, ServoInstruction::restartToBootLoader));
    // The bus gives the frame back; the boot loader speaks without echo.
    std::size_t echoed = 0;
    while (echoed < 6) {
      auto chunk = co_await link.nextChunk(1s);
      if (!chunk) throw std::runtime_error("no echo of the restart frame");
      echoed += chunk->size();
    }
  }
  IapProtocol iap(link);
  run->handshake = co_await handshakeWithRetry(iap, 0x1234, {});
  if (!run->handshake) co_return;
  run->writeLength = co_await getWriteMaxLength(iap);
  run->maxRate = co_await getMaxBaudRate(iap);
  run->rate = co_await negotiateBaudRate(iap, link, run->maxRate);
  run->erased = co_await eraseFlash(iap, 0x08004000, static_cast<std::uint32_t>(run->image.size()));
  co_await writeFirmwareData(
      iap, 0x08004000, run->image, run->rate, [run](int p) { run->percents.push_back(p); }, run->writeLength);
  const auto size = static_cast<std::uint32_t>(run->image.size());
  run->badCrcVerified = co_await verifyFirmware(iap, 0x08004000, size, crc32Of(run->image) ^ 1);
  run->verified = co_await verifyFirmware(iap, 0x08004000, size, crc32Of(run->image));
  run->reset = co_await resetDevice(iap);
}

class IapServoSimTest : public ::testing::Test {
 protected:
  IapServoSimTest() {
    char pattern[] = "/tmp/corvantis-iap-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    imagePath = dir + "/image.bin";
  }
  ~IapServoSimTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  SerialBytes writtenImage() const {
    std::ifstream in(imagePath, std::ios::binary);
    return SerialBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void open(LinuxSerialLink& link) { runOnLoop(link.open(kIapDefaultBaudRate, pair.endA())); }

  struct Attempt {
    UpgradeRun run;
    std::string failure;          // what the upgrade threw, if anything
    std::optional<int> linkRate;  // the link's rate at the end
    SerialBytes written;          // the image the simulator kept
    int handshakes = 0;           // handshake requests the simulator heard
  };

  // An upgrade of `image` (from the boot loader already on the line unless `reboot`) on a fresh simulator
  // with `args`. A handshake answer later than its 5 ms try has the client try again, and the answers to
  // the extra tries can come after the flush that clears them: a run that took more than one try on the
  // loaded machine is done again, up to three times in all.
  Attempt upgradeOnFreshSimulator(std::vector<std::string> args, const SerialBytes& image, bool reboot) {
    const std::string log = dir + "/frames.log";
    args.insert(args.end(), {"--iap-image", imagePath, "--log", log});
    return corvantis::testing::runRescanningOnMissedReply(
        3,
        [&] {
          Attempt a{UpgradeRun{nullptr, image}, {}, {}, {}, 0};
          ServoSimProcess sim(pair.endB(), args);
          LinuxSerialLink link;
          open(link);
          a.run.link = &link;
          a.run.reboot = reboot;
          try {
            runOnLoop(upgrade(&a.run));
          } catch (...) {
            a.failure = failureText(std::current_exception());
          }
          a.run.link = nullptr;
          a.linkRate = link.baudRate();
          sim.stop();  // writes the image and the log
          a.written = writtenImage();
          std::ifstream frames(log);
          for (std::string line; std::getline(frames, line);) a.handshakes += line.starts_with("iap 55 aa 01 ") ? 1 : 0;
          return a;
        },
        [](const Attempt& a) { return a.handshakes > 1; });
  }

  std::string dir;
  std::string imagePath;
  SocatPair pair;
};

TEST_F(IapServoSimTest, UpgradesAServoAtTheNegotiatedRate) {
  const auto a = upgradeOnFreshSimulator({"--ids", "1", "--iap-write-length", "256", "--iap-max-baud", "1000000"},
                                         firmwareImage(3000), true);
  const auto& run = a.run;
  EXPECT_EQ(a.failure, "");
  EXPECT_TRUE(run.handshake);
  EXPECT_EQ(run.writeLength, 256);
  EXPECT_EQ(run.maxRate, 1000000);
  EXPECT_EQ(run.rate, 1000000);
  EXPECT_EQ(a.linkRate, 1000000);
  EXPECT_TRUE(run.erased);
  ASSERT_FALSE(run.percents.empty());
  EXPECT_EQ(run.percents.size(), 12u);
  EXPECT_EQ(run.percents.back(), 100);
  EXPECT_FALSE(run.badCrcVerified);
  EXPECT_TRUE(run.verified);
  EXPECT_TRUE(run.reset);
  EXPECT_EQ(a.written, run.image);
}

TEST_F(IapServoSimTest, NoiseALateDuplicateAndARefusedRate) {
  const auto a = upgradeOnFreshSimulator({"--ids", "1", "--boot-loader", "--iap-fault", "noise:1", "--iap-fault",
                                          "late-duplicate:1", "--iap-duplicate-ms", "3", "--iap-fault", "refuse-baud"},
                                         firmwareImage(2500), false);
  const auto& run = a.run;
  EXPECT_EQ(a.failure, "");
  EXPECT_TRUE(run.handshake);
  EXPECT_EQ(run.writeLength, 1024);
  EXPECT_EQ(run.rate, kIapDefaultBaudRate);
  EXPECT_EQ(a.linkRate, kIapDefaultBaudRate);
  EXPECT_TRUE(run.verified);
  EXPECT_EQ(a.written, run.image);
}

async::Task<void> brokenReplies(SerialLink* link, std::string* handshake, std::string* lengthQuery) {
  IapProtocol iap(*link);
  auto attempt = co_await handshakeOnce(iap, 0x1234, 50ms);
  if (auto* rejected = std::get_if<IapHandshakeRejected>(&attempt)) *handshake = rejected->failure.message();
  try {
    auto length = co_await getWriteMaxLength(iap);
    *lengthQuery = std::to_string(length);
  } catch (const IapNoResponse& error) {
    *lengthQuery = error.message();
  }
}

TEST_F(IapServoSimTest, BadCrcAndSilenceAreReported) {
  ServoSimProcess sim(pair.endB(),
                      {"--ids", "1", "--boot-loader", "--iap-fault", "bad-crc:1", "--iap-fault", "silence:7"});
  LinuxSerialLink link;
  open(link);
  std::string handshake, lengthQuery;
  runOnLoop(brokenReplies(&link, &handshake, &lengthQuery));
  EXPECT_EQ(handshake.rfind("CRC校验失败: 接收=0x", 0), 0u) << handshake;
  EXPECT_EQ(lengthQuery, "读取帧头失败");
}

}  // namespace
}  // namespace corvantis::serial
