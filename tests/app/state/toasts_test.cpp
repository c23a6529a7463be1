// The toasts on their own: no duplicate while shown, 1700 ms each, removed by identity, published as
// snapshots; nothing once the store is disposed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/state/concern_fixture.hpp"

namespace corvantis::state::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using T = std::pair<std::string, std::string>;

class ToastList : public ConcernTest {
 protected:
  Toasts& s() { return toasts; }
  std::vector<T> shown() const { return shownToasts(); }
};

TEST_F(ToastList, AnEqualToastIsNotAddedWhileShownAndShowsAgainForAFullSpanAfterExpiry) {
  int published = 0;
  auto subscription = s().toastsNotifier.addListener([&] { ++published; });
  s().error("串口连接失败");
  advanceMs(1000);
  s().error("串口连接失败");
  EXPECT_THAT(shown(), ElementsAre(T{"error", "串口连接失败"}));
  EXPECT_EQ(published, 1);
  advanceMs(700);
  EXPECT_THAT(shown(), IsEmpty());
  s().error("串口连接失败");
  advanceMs(1699);
  EXPECT_THAT(shown(), ElementsAre(T{"error", "串口连接失败"}));
  advanceMs(1);
  EXPECT_THAT(shown(), IsEmpty());
  EXPECT_EQ(published, 4);
}

TEST_F(ToastList, TheSameTextAtTwoLevelsShowsTwice) {
  s().warning("x");
  s().info("x");
  s().success("x");
  s().error("x");
  s().notify(ToastLevel::info, "x");
  EXPECT_THAT(shown(), ElementsAre(T{"warning", "x"}, T{"info", "x"}, T{"success", "x"}, T{"error", "x"}));
}

TEST_F(ToastList, ToastsExpireInOrderAndAHeldListStaysAsItWas) {
  s().info("a");
  advanceMs(500);
  s().info("b");
  advanceMs(500);
  s().info("c");
  const auto held = s().toastsNotifier.value();
  advanceMs(700);  // "a" is 1700 ms old
  EXPECT_THAT(shown(), ElementsAre(T{"info", "b"}, T{"info", "c"}));
  EXPECT_EQ(held->size(), 3u);
  EXPECT_EQ((*held)[1], (*s().toastsNotifier.value())[0]);  // the same toast, not a copy
  advanceMs(500);
  EXPECT_THAT(shown(), ElementsAre(T{"info", "c"}));
  advanceMs(500);
  EXPECT_THAT(shown(), IsEmpty());
}

TEST_F(ToastList, AnExpiryRemovesItsOwnToastNotAnEqualLaterOne) {
  s().info("a");
  const auto first = (*s().toastsNotifier.value())[0];
  advanceMs(1700);
  s().info("a");
  const auto second = (*s().toastsNotifier.value())[0];
  EXPECT_NE(first, second);
  advanceMs(1000);
  ASSERT_EQ(s().toastsNotifier.value()->size(), 1u);
  EXPECT_EQ((*s().toastsNotifier.value())[0], second);
}

// Disposal clears the list without publishing; an expiry due later finds nothing to remove, and a
// disposed store adds nothing.
TEST_F(ToastList, ClearedAndDisposedToastsStayGone) {
  s().info("a");
  advanceMs(1000);
  s().warning("b");
  int published = 0;
  auto subscription = s().toastsNotifier.addListener([&] { ++published; });
  s().clear();
  store.disposed = true;
  s().error("c");
  advanceMs(2000);
  EXPECT_EQ(published, 0);
  EXPECT_THAT(*s().toastsNotifier.value(), ::testing::SizeIs(2));  // the last published list stays
  store.disposed = false;
  s().info("a");  // shown again at once: the cleared "a" is not shown any more
  EXPECT_THAT(shown(), ElementsAre(T{"info", "a"}));
  EXPECT_EQ(published, 1);
}

}  // namespace
}  // namespace corvantis::state::testing
