// The bridge waits on their own: each wait ends once, by its answer, its error, its 5 s limit or
// disposal; pauses end on the manual clock or at once on disposal.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

class BridgeWaitsAlone : public ConcernTest {};

TEST_F(BridgeWaitsAlone, AWaitEndsOnceByWhatComesFirst) {
  struct Case {
    const char* name;
    std::function<void(BridgeWaits&)> first;
    std::string outcome;
  };
  const auto disposed = std::make_exception_ptr(StateError("Store disposed"));
  const std::vector<Case> cases{
      {"answered", [](BridgeWaits& w) { w.complete(7); }, "no failure"},
      {"bridge error", [](BridgeWaits& w) { EXPECT_TRUE(w.fail(7, "舵机无响应")); }, "StateError: 舵机无响应"},
      {"time-out", [this](BridgeWaits&) { advanceMs(5000); }, "StateError: 参数写入超时"},
      {"disposal", [&](BridgeWaits& w) { w.failWaits(disposed); }, "StateError: Store disposed"},
  };
  for (const auto& c : cases) {
    BridgeWaits w{loop, store};
    auto wait = async::startFuture(w.wait(7, "参数写入超时"));
    // Another request's answer and error are not this wait's.
    w.complete(8);
    EXPECT_FALSE(w.fail(8, "other"));
    advanceMs(4999);
    ASSERT_FALSE(wait.isCompleted()) << c.name;
    c.first(w);
    loop.runUntilIdle();
    ASSERT_TRUE(wait.isCompleted()) << c.name;
    EXPECT_EQ(failureOf(wait), c.outcome) << c.name;
    // Whatever comes later finds no wait: an error goes on to its next owner.
    w.complete(7);
    EXPECT_FALSE(w.fail(7, "late")) << c.name;
    advanceMs(5000);
    EXPECT_EQ(failureOf(wait), c.outcome) << c.name;
  }
}

TEST_F(BridgeWaitsAlone, PausesEndOnTheClockOrAllAtOnceOnDisposal) {
  auto brief = async::startFuture(waits.sleep(10));
  auto longer = async::startFuture(waits.sleep(1000));
  advanceMs(9);
  EXPECT_FALSE(brief.isCompleted());
  advanceMs(1);
  EXPECT_EQ(failureOf(brief), "no failure");
  EXPECT_FALSE(longer.isCompleted());

  waits.failSleeps(std::make_exception_ptr(StateError("Store disposed")));
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(longer), "StateError: Store disposed");
  EXPECT_EQ(loop.pendingCount(), 0u);  // its timer went with it

  store.disposed = true;
  EXPECT_EQ(failureOf(async::startFuture(waits.sleep(10))), "StateError: Store disposed");
}

// A {reason} shows a StateError's bare message and any other failure's text.
TEST_F(BridgeWaitsAlone, AReasonIsTheBareMessageOfOurOwnErrors) {
  EXPECT_EQ(detail::reasonText(std::make_exception_ptr(StateError("参数读取超时"))), "参数读取超时");
  EXPECT_NE(detail::reasonText(std::make_exception_ptr(std::runtime_error("disk gone"))).find("disk gone"),
            std::string::npos);

  async::Completer<ParameterSnapshot> answer;
  auto read = async::startFuture(withinAnswerTime(answer.future(), "参数读取超时"));
  advanceMs(5000);
  EXPECT_EQ(failureOf(read), "StateError: 参数读取超时");
}

}  // namespace
}  // namespace corvantis::state::testing
