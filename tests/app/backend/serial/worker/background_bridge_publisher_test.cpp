// The outbox on the manual clock: batches, envelopes, flow control and the sample budget.
#include "app/backend/serial/worker/background_bridge_publisher.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/failure.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using Kind = ServoEventKind;

// Collects only the envelopes the publisher posts to the reply port, plus the request ids the
// publisher passes to its overload callback.
class PublisherTest : public ::testing::Test {
 protected:
  PublisherTest()
      : replies(loop, [this](BridgeWorkerOutbound m) {
          if (auto* e = std::get_if<BridgeWorkerEnvelope>(&m)) envelopes.push_back(std::move(*e));
        }),
        publisher(BridgeWorkerBootstrap{replies.sendPort()}, [this](std::uint64_t ui) { overloads.push_back(ui); }) {}

  // Builds samples with positions 0 to count-1 that leave their request open. plain, below, is a
  // single event that completes its own request.
  static BridgeWorkerOutput samples(std::uint64_t request, std::size_t count) {
    std::vector<RealtimeSample> list(count);
    for (std::size_t i = 0; i < count; ++i) list[i].position = static_cast<std::int64_t>(i);
    return {request, ServoEventKind(Kind::RealtimeSamples{std::move(list)}), std::nullopt};
  }
  static BridgeWorkerOutput plain(std::uint64_t request) {
    return {request, ServoEventKind(Kind::Disconnected{}), request};
  }
  std::vector<std::size_t> sizes(const BridgeWorkerEnvelope& e) const {
    std::vector<std::size_t> out;
    // Outputs that hold no samples count as 0.
    for (const auto& o : e.outputs) out.push_back(o.sampleCount());
    return out;
  }
  // Acknowledges the newest envelope and runs the loop, so the next envelope can go out.
  void ackLast() {
    publisher.acknowledge(envelopes.back().sequence);
    loop.runUntilIdle();
  }

  async::ManualLoop loop;
  worker::ReceivePort<BridgeWorkerOutbound> replies;
  std::vector<BridgeWorkerEnvelope> envelopes;
  std::vector<std::uint64_t> overloads;
  BackgroundBridgePublisher publisher;
};

TEST_F(PublisherTest, BatchesSamplesBy128OrByEightMilliseconds) {
  publisher.add(samples(7, 129));  // the 129th sample starts a new batch
  loop.runUntilIdle();
  ASSERT_EQ(envelopes.size(), 1u);
  // The first 128 samples go out at once.
  EXPECT_EQ(sizes(envelopes[0]), (std::vector<std::size_t>{128}));
  ackLast();
  EXPECT_EQ(envelopes.size(), 1u);  // the lone sample waits for its timer
  loop.advance(7ms);
  EXPECT_EQ(envelopes.size(), 1u);
  // The leftover sample goes out at 8 ms on the clock, not at 7.
  loop.advance(1ms);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(sizes(envelopes[1]), (std::vector<std::size_t>{1}));
  // Sequence numbers count up from 1.
  EXPECT_EQ(envelopes[1].sequence, 2);
}

TEST_F(PublisherTest, SamplesOfTwoRequestsNeverShareAnOutput) {
  publisher.add(samples(1, 3));
  publisher.add(samples(2, 4));
  publisher.add(plain(3));  // flushes the batch ahead of itself
  loop.runUntilIdle();
  ASSERT_EQ(envelopes.size(), 1u);  // request 1's batch went out as soon as request 2's began
  ASSERT_EQ(envelopes[0].outputs.size(), 1u);
  EXPECT_EQ(envelopes[0].outputs[0].requestId, 1u);
  EXPECT_EQ(envelopes[0].outputs[0].sampleCount(), 3u);
  ackLast();
  ASSERT_EQ(envelopes.size(), 2u);
  ASSERT_EQ(envelopes[1].outputs.size(), 2u);
  EXPECT_EQ(envelopes[1].outputs[0].requestId, 2u);
  EXPECT_EQ(envelopes[1].outputs[0].sampleCount(), 4u);
  // Request 3's event follows request 2's samples in the same envelope.
  EXPECT_EQ(envelopes[1].outputs[1], plain(3));
}

TEST_F(PublisherTest, OneEnvelopeInFlightAndEnvelopesAreBounded) {
  publisher.add(plain(1));
  // Twenty outputs in all: the first goes out alone, and the other 19 wait and are then split into
  // 16 and 3.
  for (std::uint64_t i = 2; i <= 20; ++i) publisher.add(plain(i));
  loop.runUntilIdle();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].outputs.size(), 1u);
  publisher.acknowledge(99);  // not the one in flight: nothing changes
  loop.runUntilIdle();
  EXPECT_EQ(envelopes.size(), 1u);
  ackLast();
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[1].outputs.size(), 16u);  // at most 16 outputs
  EXPECT_EQ(envelopes[1].outputs.front().requestId, 2u);
  ackLast();
  EXPECT_EQ(envelopes[2].outputs.size(), 3u);
  EXPECT_EQ(envelopes[2].outputs.back().requestId, 20u);
}

TEST_F(PublisherTest, AnEnvelopeCarriesAtMost128SamplesUnlessOneOutputHoldsMore) {
  publisher.add(plain(1));
  publisher.add(samples(2, 100));
  publisher.add(plain(3));
  publisher.add(samples(4, 100));
  loop.runUntilIdle();
  ackLast();
  ASSERT_EQ(envelopes.size(), 2u);
  // Request 4's 100 samples would take this envelope to 200, over 128, so they wait for the flush
  // timer and the next envelope.
  EXPECT_EQ(sizes(envelopes[1]), (std::vector<std::size_t>{100, 0}));
  loop.advance(8ms);
  ackLast();
  EXPECT_EQ(sizes(envelopes[2]), (std::vector<std::size_t>{100}));
}

TEST_F(PublisherTest, TheBudgetStopsARequestOnceUntilTheBacklogDrains) {
  // Never acknowledged: the budget fills.
  for (int i = 0; i < 32; ++i) publisher.add(samples(5, 128));
  loop.runUntilIdle();
  // 32 batches of 128 fill the 4096 budget exactly, and reaching it reports request 5 once.
  EXPECT_EQ(publisher.pendingSamples(), 4096);
  EXPECT_EQ(overloads, (std::vector<std::uint64_t>{5}));
  // Over the budget: refused with its text, and the overload is not repeated for the same request.
  try {
    publisher.add(samples(5, 1));
    FAIL() << "samples over the budget were accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "样本批次超过剩余缓存预算，拒绝入队并停止采集");
  }
  EXPECT_EQ(overloads.size(), 1u);
  EXPECT_EQ(publisher.pendingSamples(), 4096);
  // A partial drain and a refill to the budget: still the one overload.
  ackLast();
  // Acknowledging one envelope frees its 128 samples.
  EXPECT_EQ(publisher.pendingSamples(), 4096 - 128);
  publisher.add(samples(5, 128));
  EXPECT_EQ(publisher.pendingSamples(), 4096);
  EXPECT_EQ(overloads.size(), 1u);
  // Drain everything; then the same request can be overloaded again.
  while (!envelopes.empty() && publisher.pendingSamples() > 0) ackLast();
  EXPECT_EQ(publisher.pendingSamples(), 0);
  for (int i = 0; i < 32; ++i) publisher.add(samples(5, 128));
  EXPECT_EQ(overloads, (std::vector<std::uint64_t>{5, 5}));
}

TEST_F(PublisherTest, SamplesWithoutARequestStayOutsideTheBudget) {
  // An output with no request id: its samples are sent but not counted against the budget.
  publisher.add({std::nullopt, samples(1, 100).event, std::nullopt});
  loop.runUntilIdle();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(sizes(envelopes[0]), (std::vector<std::size_t>{100}));
  EXPECT_EQ(publisher.pendingSamples(), 0);
  ackLast();
  EXPECT_EQ(publisher.pendingSamples(), 0);
  // The budget is still the full 4096.
  for (int i = 0; i < 31; ++i) publisher.add(samples(5, 128));
  // 31 × 128 + 127 = 4095, one under the budget, so there is no overload until the next sample
  // brings the total to 4096.
  publisher.add(samples(5, 127));
  EXPECT_TRUE(overloads.empty());
  publisher.add(samples(5, 1));
  EXPECT_EQ(overloads, (std::vector<std::uint64_t>{5}));
}

TEST_F(PublisherTest, AClosedPublisherDropsEverything) {
  publisher.add(samples(1, 5));
  publisher.close();
  publisher.add(plain(2));
  loop.advance(20ms);
  EXPECT_TRUE(envelopes.empty());
  // Nothing is left on the loop, not even a flush timer for the five samples queued before the
  // close.
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvantis::serial
