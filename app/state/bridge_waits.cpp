// Waiting for the bridge: each wait ends with its answer, its error, its time-out or disposal.
#include "app/state/bridge_waits.hpp"

#include <type_traits>

#include "platform/core/failure.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;

// Every wait that goes through within, withinAnswerTime included, gets this limit.
constexpr auto kAnswerTimeout = 5s;

// Erases a map entry on every way out of a wait.
template <class Map>
class EraseOnExit {
 public:
  // Holds a reference to the map, so the map must outlive the guard; erasing an id that complete
  // or fail already removed does nothing.
  EraseOnExit(Map& map, RequestId id) : _map(map), _id(id) {}
  EraseOnExit(const EraseOnExit&) = delete;
  EraseOnExit& operator=(const EraseOnExit&) = delete;
  ~EraseOnExit() { _map.erase(_id); }

 private:
  Map& _map;
  RequestId _id;
};

// `future`'s outcome, or a StateError with `timeoutText` once the time is up.
template <class T>
async::Task<T> within(async::Future<T> future, std::string timeoutText) {
  // Only a time-out becomes a StateError carrying timeoutText; any other failure of the future
  // passes through unchanged.
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await async::withTimeout(future, kAnswerTimeout);
      co_return;
    } else {
      auto value = co_await async::withTimeout(future, kAnswerTimeout);
      co_return value;
    }
  } catch (const async::TimeoutException&) {
    failure = std::make_exception_ptr(StateError(timeoutText));
  }
  std::rethrow_exception(failure);
}

}  // namespace

// Rethrows to learn the type: a StateError gives its bare message, and anything else goes to
// failureText.
std::string detail::reasonText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const StateError& error) {
    return error.message();
  } catch (...) {
    return failureText(std::current_exception());
  }
}

async::Task<ParameterSnapshot> withinAnswerTime(async::Future<ParameterSnapshot> answer, std::string timeoutText) {
  return within(std::move(answer), std::move(timeoutText));
}

// An unknown id, whether already timed out, failed or never waited on, is ignored. The completer
// is copied out and erased before it completes, so the map no longer holds the id when completion
// runs.
void BridgeWaits::complete(RequestId id) {
  auto found = _pendingOperations.find(id);
  if (found == _pendingOperations.end()) return;
  auto completer = found->second;
  _pendingOperations.erase(found);
  if (!completer.isCompleted()) completer.complete();
}

// Returns false when no wait holds `id`; nothing is completed in that case.
bool BridgeWaits::fail(RequestId id, const std::string& message) {
  auto found = _pendingOperations.find(id);
  if (found == _pendingOperations.end()) return false;
  auto completer = found->second;
  _pendingOperations.erase(found);
  if (!completer.isCompleted()) completer.completeError(std::make_exception_ptr(StateError(message)));
  return true;
}

async::Task<void> BridgeWaits::wait(RequestId id, std::string timeoutText) {
  async::Completer<void> completer;
  _pendingOperations.insert_or_assign(id, completer);
  EraseOnExit guard(_pendingOperations, id);
  co_await within(completer.future(), std::move(timeoutText));
}

// Each pause gets a new key from the counter, so pauses of the same length never clash. The timer
// callback ends the pause only if failSleeps has not already removed it.
async::Task<void> BridgeWaits::sleep(std::int64_t ms) {
  // Once the store is disposed, a pause fails at once and starts no timer that failSleeps would no
  // longer reach.
  if (_store.isDisposed()) throw StateError("Store disposed");
  const auto key = _nextSleep++;
  async::Completer<void> completer;
  auto timer = _loop.setTimeout(std::chrono::milliseconds(ms), [this, key] {
    auto found = _sleeps.find(key);
    if (found == _sleeps.end()) return;
    auto done = found->second.second;
    _sleeps.erase(found);
    done.complete();
  });
  _sleeps.emplace(key, std::make_pair(std::move(timer), completer));
  co_await completer.future();
}

void BridgeWaits::failWaits(const std::exception_ptr& failure) {
  // The map is moved out before looping, so completions never touch the map being iterated; clear
  // leaves the moved-from map surely empty.
  auto operations = std::move(_pendingOperations);
  _pendingOperations.clear();
  for (auto& [id, completer] : operations) {
    if (!completer.isCompleted()) completer.completeError(failure);
  }
}

void BridgeWaits::failSleeps(const std::exception_ptr& failure) {
  auto sleeps = std::move(_sleeps);
  _sleeps.clear();
  for (auto& [key, entry] : sleeps) {
    // Cancelling the timer keeps its callback from firing, and the callback would find no entry
    // anyway.
    entry.first.cancel();
    entry.second.completeError(failure);
  }
}

}  // namespace corvantis::state
