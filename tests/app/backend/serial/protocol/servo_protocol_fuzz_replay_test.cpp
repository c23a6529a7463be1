// Runs the servo protocol fuzz target over fixed inputs in every build (the fuzz preset runs it
// under libFuzzer): hand-picked streams, then a seeded stream of random ones.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/backend/serial/protocol/servo_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvantis {
namespace {

void run(const ServoBytes& input) { EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0); }

TEST(ServoProtocolFuzzReplay, HandPickedStreams) {
  ServoBytes echoThenReply = buildServoFrame(1, ServoInstruction::read, ServoBytes{0x38, 0x0F});
  const ServoBytes reply = buildServoFrame(1, 0, ServoBytes(15, 0x21));
  echoThenReply.insert(echoThenReply.end(), reply.begin(), reply.end());
  const std::vector<ServoBytes> inputs = {
      {},
      {0xFF},
      {0x00, 0xFF, 0xFF},
      {0x03, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC},
      {0x00, 0xFF, 0xFF, 0x01, 0xFF},  // announces 259 bytes
      ServoBytes(300, 0xFF),
      echoThenReply,
  };
  for (const auto& input : inputs) run(input);
}

TEST(ServoProtocolFuzzReplay, SeededRandomStreams) {
  // Streams of whole frames (some from ID 1, some corrupted) between runs of noise rich in FF bytes.
  std::mt19937 random(20240611);
  auto next = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  for (int i = 0; i < 3000; ++i) {
    ServoBytes input{static_cast<std::uint8_t>(next(256))};
    for (int piece = next(6); piece >= 0; --piece) {
      if (next(2)) {
        ServoBytes params(static_cast<std::size_t>(next(20)));
        for (auto& b : params) b = static_cast<std::uint8_t>(next(256));
        ServoBytes frame = buildServoFrame(next(3), next(256), params);
        if (next(4) == 0) frame[static_cast<std::size_t>(next(static_cast<int>(frame.size())))] ^= 0x5A;
        input.insert(input.end(), frame.begin(), frame.end());
      } else {
        for (int n = next(8); n > 0; --n) input.push_back(next(3) ? 0xFF : static_cast<std::uint8_t>(next(256)));
      }
    }
    run(input);
  }
}

}  // namespace
}  // namespace corvantis
