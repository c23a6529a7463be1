// Waiting for the bridge: a completion is registered in the same turn as its request, so no answer can
// come before it; each wait ends after 5 s with its fixed text, and disposal ends every wait at once.
#include <exception>

#include "app/state/app_store.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::state {

namespace {

using namespace std::chrono_literals;

// One limit shared by every answer wait through within; the queue wait in _readParametersForIo
// keeps its own 5000 ms deadline on top of it.
constexpr auto kAnswerTimeout = 5s;

// Erases a map entry on every way out of a wait.
template <class Map>
class EraseOnExit {
 public:
  // The destructor runs however the coroutine frame ends (answer, timeout or other failure) and
  // erases whatever entry is then stored under the id.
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
  // A timeout is swapped for a StateError carrying the caller's text; any other failure of the
  // future passes through unchanged.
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

// A StateError yields its own message; any other failure is turned into text by failureText.
std::string detail::reasonText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const StateError& error) {
    return error.message();
  } catch (...) {
    return failureText(std::current_exception());
  }
}

// The entry leaves the map before completion, so the waiting guard's later erase finds nothing;
// the isCompleted check skips a completer that already ended, such as one failed by disposal.
void AppStore::_completeBridgeOperation(RequestId id) {
  auto found = _pendingOperations.find(id);
  if (found == _pendingOperations.end()) return;
  auto completer = found->second;
  _pendingOperations.erase(found);
  if (!completer.isCompleted()) completer.complete();
}

// insert_or_assign replaces an earlier completer under the same id; the caller must have sent the
// request in this turn so the answer cannot arrive first.
async::Task<void> AppStore::_waitForBridgeOperation(RequestId id) {
  async::Completer<void> completer;
  _pendingOperations.insert_or_assign(id, completer);
  EraseOnExit guard(_pendingOperations, id);
  co_await within(completer.future(), "串口操作超时");
}

// The request is sent and its completer registered with no suspension in between, so an answer
// dispatched on a later turn always finds it.
async::Task<void> AppStore::_writeParameterForIo(std::int64_t servoId, detail::ParameterWrite write) {
  const RequestId id = _bridge.writeParameter(static_cast<int>(servoId), write.address, write.data);
  async::Completer<void> completer;
  _pendingOperations.insert_or_assign(id, completer);
  EraseOnExit guard(_pendingOperations, id);
  co_await within(completer.future(), "参数写入超时");
}

async::Task<ParameterSnapshot> AppStore::_readParametersForIo(std::int64_t servoId) {
  // Reads run one at a time: while another is in flight this one polls every 10 ms and fails once
  // the deadline passes, e.g. entering at 1000 ms it fails at the first check at or after 6000 ms;
  // the answer wait then adds its own 5 s.
  const std::int64_t deadline = _nowMs() + 5000;
  while (_parameterReadInFlight) {
    if (_nowMs() >= deadline) throw StateError("参数读取超时");
    co_await _sleep(10);
  }
  const RequestId id = _bridge.readAllParameters(static_cast<int>(servoId));
  async::Completer<ParameterSnapshot> completer;
  _pendingParameterReads.insert_or_assign(id, completer);
  _parameterReadRequestId = id;
  _parameterReadInFlight = true;
  // Clears the in-flight mark only while this read is still the recorded one, so it never frees a
  // slot that disposal already reset or a later read now holds.
  struct Release {
    AppStore& store;
    RequestId id;
    ~Release() {
      store._pendingParameterReads.erase(id);
      if (store._parameterReadRequestId == id) {
        store._parameterReadRequestId.reset();
        store._parameterReadInFlight = false;
      }
    }
  } release{*this, id};
  auto snapshot = co_await within(completer.future(), "参数读取超时");
  co_return snapshot;
}

// Each sleep gets its own key so disposal can cancel its timer and fail it; a timer that fires
// after its entry was removed does nothing.
async::Task<void> AppStore::_sleep(std::int64_t ms) {
  if (_disposed) throw StateError("Store disposed");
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

// Each map is moved out and cleared before its completers run, so any code a completion reaches
// that touches these maps finds them empty instead of mid-iteration.
void AppStore::_failPendingWaits() {
  const auto disposed = std::make_exception_ptr(StateError("Store disposed"));
  auto operations = std::move(_pendingOperations);
  _pendingOperations.clear();
  for (auto& [id, completer] : operations) {
    if (!completer.isCompleted()) completer.completeError(disposed);
  }
  auto reads = std::move(_pendingParameterReads);
  _pendingParameterReads.clear();
  for (auto& [id, completer] : reads) {
    if (!completer.isCompleted()) completer.completeError(disposed);
  }
  _parameterReadRequestId.reset();
  _parameterReadInFlight = false;
  auto fileReads = std::move(_pendingFileReads);
  _pendingFileReads.clear();
  for (auto& [key, completer] : fileReads) {
    if (!completer.isCompleted()) completer.completeError(disposed);
  }
  auto sleeps = std::move(_sleeps);
  _sleeps.clear();
  // Sleeps are failed without an isCompleted check because a sleep's entry is removed from the map
  // as it completes.
  for (auto& [key, entry] : sleeps) {
    entry.first.cancel();
    entry.second.completeError(disposed);
  }
}

}  // namespace corvantis::state
