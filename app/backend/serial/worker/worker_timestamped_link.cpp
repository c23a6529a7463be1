/*
 * Wraps the inner link so each read stamps its chunk with the time taken just after the read
 * returns, and each read or write then yields once to the worker's loop before returning or
 * rethrowing.
 */
#include "app/backend/serial/worker/worker_timestamped_link.hpp"

#include "platform/async/timing.hpp"

namespace corvantis::serial::detail {

async::Task<std::optional<SerialReceivedChunk>> WorkerTimestampedLink::nextTimestampedChunk(async::Duration timeout) {
  std::optional<SerialReceivedChunk> chunk;
  std::exception_ptr failure;
  // The failure is captured rather than rethrown at once because co_await is not allowed inside a
  // catch handler, and the yield must also happen on failure.
  try {
    auto bytes = co_await _inner->nextChunk(timeout);
    const std::int64_t receivedAtUs = _timestampUs();  // right after the read returned
    if (bytes) chunk = SerialReceivedChunk::stampedAt(std::move(*bytes), receivedAtUs);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await async::yieldNow();
  if (failure) std::rethrow_exception(failure);
  co_return chunk;
}

async::Task<std::optional<SerialBytes>> WorkerTimestampedLink::nextChunk(async::Duration timeout) {
  auto chunk = co_await nextTimestampedChunk(timeout);
  // A read that found nothing returns nullopt; the stamp of a found chunk is dropped here.
  if (!chunk) co_return std::nullopt;
  co_return std::move(chunk->bytes);
}

async::Task<void> WorkerTimestampedLink::write(SerialBytes bytes) {
  std::exception_ptr failure;
  try {
    co_await _inner->write(std::move(bytes));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await async::yieldNow();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace corvantis::serial::detail
