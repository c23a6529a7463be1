/*
 * Tests the notification primitives: Notifier with the Subscription each addListener returns,
 * ObservableValue, and Selection, which reads a value on each notification of its source and calls
 * back only when that value differs from the last one.
 */
#include "app/state/observable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvantis::state {
namespace {

using ::testing::ElementsAre;

TEST(Notifier, ListenersAddedOrRemovedDuringANotificationTakeEffectAfterIt) {
  Notifier notifier;
  std::vector<std::string> calls;
  Subscription second;
  std::optional<Subscription> late;
  // Cancelling takes effect within the round: second comes after first and is never called, while
  // the listener added here is called only from the next round on.
  auto first = notifier.addListener([&] {
    calls.push_back("first");
    second.cancel();
    if (!late) late = notifier.addListener([&] { calls.push_back("late"); });
  });
  second = notifier.addListener([&] { calls.push_back("second"); });
  notifier.notifyListeners();
  EXPECT_THAT(calls, ElementsAre("first"));
  calls.clear();
  notifier.notifyListeners();
  EXPECT_THAT(calls, ElementsAre("first", "late"));
}

TEST(Notifier, ADisposedNotifierCallsAndTakesNobody) {
  Notifier notifier;
  int calls = 0;
  auto subscription = notifier.addListener([&] { ++calls; });
  // Disposing in mid-round stops the listeners still to come, and any later addListener gives a
  // subscription that is not active.
  auto disposing = notifier.addListener([&] { notifier.dispose(); });
  auto after = notifier.addListener([&] { ++calls; });
  notifier.notifyListeners();
  EXPECT_EQ(calls, 1);  // the one after the dispose is not called
  EXPECT_FALSE(notifier.addListener([&] { ++calls; }).isActive());
  notifier.notifyListeners();
  EXPECT_EQ(calls, 1);
}

TEST(ObservableValue, NotifiesOnEverySetAlsoOfAnEqualValue) {
  ObservableValue<int> value(0);
  int calls = 0;
  auto subscription = value.addListener([&] { ++calls; });
  value.set(1);
  value.set(1);
  EXPECT_EQ(value.value(), 1);
  EXPECT_EQ(calls, 2);
}

TEST(Selection, CallsBackOnlyWhenTheSelectedValueChanged) {
  Notifier source;
  std::vector<int> list{1, 2};
  std::string other = "a";
  std::vector<std::vector<int>> seen;
  Selection<std::vector<int>> selection(source, [&] { return list; },
                                        [&](const std::vector<int>& v) { seen.push_back(v); });
  other = "b";
  source.notifyListeners();
  EXPECT_TRUE(seen.empty());
  // The selected value is compared with ==, so an equal vector and an unrelated change both pass
  // without a callback; changes() counts only real callbacks.
  list = {1, 2};  // equal element by element
  source.notifyListeners();
  EXPECT_TRUE(seen.empty());
  list = {1, 3};
  source.notifyListeners();
  EXPECT_THAT(seen, ElementsAre(ElementsAre(1, 3)));
  EXPECT_EQ(selection.changes(), 1);
}

}  // namespace
}  // namespace corvantis::state
