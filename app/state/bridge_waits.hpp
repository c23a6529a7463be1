#pragma once
// Owns the waits for the bridge's answers and the pauses on the loop. A wait is registered in the same
// turn as its request, so no answer can come before it; each ends after 5 s with its fixed text, and
// disposal ends every wait and pause at once. Asks the loop for its timers and the store only whether
// it has been disposed.

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "app/state/store_concern.hpp"
#include "platform/async/future.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace corvantis::state {

namespace detail {
// What a {reason} or {error} placeholder shows: the bare message of a StateError (the bridge's error
// events and our time-outs), the text form of anything else.
std::string reasonText(const std::exception_ptr& failure);
}  // namespace detail

// `answer`'s outcome, or a StateError with `timeoutText` once 5 s have passed.
async::Task<ParameterSnapshot> withinAnswerTime(async::Future<ParameterSnapshot> answer, std::string timeoutText);

class BridgeWaits {
 public:
  BridgeWaits(async::EventLoop& loop, const StoreContext& store) : _loop(loop), _store(store) {}

  // Ends when the bridge reports operation `id` done, fails with its error or with `timeoutText`.
  async::Task<void> wait(RequestId id, std::string timeoutText = "串口操作超时");
  void complete(RequestId id);
  // True when a wait was for `id`; it fails with `message`.
  bool fail(RequestId id, const std::string& message);
  // A pause on the loop that disposal ends at once (with a StateError).
  async::Task<void> sleep(std::int64_t ms);
  // Disposal: every wait, then every pause, ends with `failure`.
  void failWaits(const std::exception_ptr& failure);
  void failSleeps(const std::exception_ptr& failure);

 private:
  friend struct AppStoreTestAccess;

  async::EventLoop& _loop;
  const StoreContext& _store;
  std::map<RequestId, async::Completer<void>> _pendingOperations;
  std::map<std::uint64_t, std::pair<async::Timer, async::Completer<void>>> _sleeps;
  std::uint64_t _nextSleep = 0;
};

}  // namespace corvantis::state
