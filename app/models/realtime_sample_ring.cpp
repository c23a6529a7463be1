/*
 * Keeps chart points as seven parallel arrays, one of times and one per series, in shared buffers
 * that are only written at the end index. When the end reaches capacity, the live points are
 * copied into fresh arrays, which are doubled up to the upper limit or, at the limit, keep only
 * the newest half. Windows hold their own references to the arrays plus an offset and length, so
 * an old set of arrays stays alive and unchanged for as long as any window uses it. Trimming and
 * discarding only move the start index.
 */
#include "app/models/realtime_sample_ring.hpp"

#include <algorithm>

#include "app/models/value_errors.hpp"
#include "platform/core/failure.hpp"

namespace corvantis::models {

RealtimeSampleWindow RealtimeSampleWindow::overArrays(ChartArray times, Values values, std::int64_t offset,
                                                      std::int64_t length) {
  // A missing times array counts as length 0, so any nonzero length is then out of range.
  const auto size = times ? static_cast<std::int64_t>(times->size()) : 0;
  if (offset < 0 || offset > size) throw RangeError("offset", offset, 0, size);
  if (length < 0 || offset + length > size) throw RangeError("length", length, 0, size - offset);
  for (const auto& v : values) {
    const auto n = v ? static_cast<std::int64_t>(v->size()) : 0;
    // Every value array must also reach offset + length; a missing one counts as length 0.
    if (offset + length > n) throw RangeError("length", length, 0, std::max<std::int64_t>(0, n - offset));
  }
  return RealtimeSampleWindow(std::move(times), std::move(values), static_cast<std::size_t>(offset),
                              static_cast<std::size_t>(length));
}

void RealtimeSampleWindow::_checkIndex(std::int64_t i) const {
  if (i < 0 || i >= static_cast<std::int64_t>(_length)) throw IndexError(i, static_cast<std::int64_t>(_length));
}

RealtimeSamplePoint RealtimeSampleWindow::operator[](std::int64_t i) const {
  _checkIndex(i);
  // Window indices are relative; the slot in the shared arrays is the window's offset plus i.
  const std::size_t slot = _offset + static_cast<std::size_t>(i);
  std::array<double, kRealtimeSeriesCount> v{};
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) v[k] = (*_values[k])[slot];
  return RealtimeSamplePoint::fromValues((*_times)[slot], v);
}

double RealtimeSampleWindow::timeAt(std::int64_t i) const {
  _checkIndex(i);
  return (*_times)[_offset + static_cast<std::size_t>(i)];
}

double RealtimeSampleWindow::firstT() const {
  if (_length == 0) throw StateError("No element");
  return (*_times)[_offset];
}

double RealtimeSampleWindow::lastT() const {
  if (_length == 0) throw StateError("No element");
  return (*_times)[_offset + _length - 1];
}

std::span<const double> RealtimeSampleWindow::soaTimes() const {
  // A window made by the default constructor has no arrays and yields an empty span.
  if (!_times) return {};
  return std::span<const double>(_times->data() + _offset, _length);
}

std::span<const double> RealtimeSampleWindow::soaValues(std::size_t seriesIndex) const {
  if (seriesIndex >= kRealtimeSeriesCount) {
    throw RangeError("seriesIndex", static_cast<std::int64_t>(seriesIndex), 0, kRealtimeSeriesCount - 1);
  }
  if (!_values[seriesIndex]) return {};
  return std::span<const double>(_values[seriesIndex]->data() + _offset, _length);
}

ChartArrayView RealtimeSampleWindow::timesView(std::size_t from, std::size_t to) const {
  // Out-of-range bounds are clamped rather than rejected: on a length-10 window, from 5 and to 3
  // give to 3, from 3 and an empty view.
  to = std::min(to, _length);
  from = std::min(from, to);
  return ChartArrayView(_times, _offset + from, to - from);
}

ChartArrayView RealtimeSampleWindow::valuesView(std::size_t seriesIndex, std::size_t from, std::size_t to) const {
  to = std::min(to, _length);
  from = std::min(from, to);
  // at() checks the series index, unlike the unchecked index in soaValues.
  return ChartArrayView(_values.at(seriesIndex), _offset + from, to - from);
}

RealtimeSampleRing::RealtimeSampleRing(std::int64_t initialCapacity, std::int64_t maxCapacity) {
  // The initial capacity never exceeds the upper limit: an initial 1024 with a limit of 20 gives a
  // capacity of 20.
  _maxCapacity = static_cast<std::size_t>(std::clamp<std::int64_t>(maxCapacity, kMinCapacity, kMaxCapacity));
  _allocate(std::min(static_cast<std::size_t>(capacityFor(initialCapacity)), _maxCapacity));
}

std::int64_t RealtimeSampleRing::capacityFor(std::int64_t n) { return std::clamp(n, kMinCapacity, kMaxCapacity); }

void RealtimeSampleRing::_allocate(std::size_t capacity) {
  _capacity = capacity;
  _times = std::make_shared<ChartBuffer>(capacity);
  for (auto& v : _values) v = std::make_shared<ChartBuffer>(capacity);
  _start = 0;
  _end = 0;
}

void RealtimeSampleRing::addValues(double t, double position, double load, double speed, double temperature,
                                   double current, double voltage) {
  // Recycling happens before the write, so the slot at _end always exists when the point is
  // stored.
  if (_end == _capacity) _recycle();
  (*_times)[_end] = t;
  (*_values[0])[_end] = position;
  (*_values[1])[_end] = load;
  (*_values[2])[_end] = speed;
  (*_values[3])[_end] = temperature;
  (*_values[4])[_end] = current;
  (*_values[5])[_end] = voltage;
  ++_end;
}

void RealtimeSampleRing::_recycle() {
  std::size_t count = _end - _start;
  std::size_t capacity = _capacity;
  // Growth only when more than half the slots are live: at capacity 16 with 16 points the new
  // capacity is 32, unless the limit holds it at 16.
  if (count > _capacity / 2) {
    capacity = std::min(static_cast<std::size_t>(capacityFor(2 * static_cast<std::int64_t>(_capacity))), _maxCapacity);
  }
  // Full at the upper limit: compaction would leave no free slot, so the oldest half goes.
  if (count >= capacity) {
    // With capacity 16 at its limit and 16 points, keep is 8 and the start moves past the oldest
    // 8.
    const std::size_t keep = capacity / 2;
    _start += count - keep;
    count = keep;
  }
  // _allocate replaces the members and resets the start, so the old arrays and the start slot are
  // kept here for the copy.
  Array oldTimes = _times;
  auto oldValues = _values;
  const std::size_t from = _start;
  _allocate(capacity);
  std::copy_n(oldTimes->data() + from, count, _times->data());
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
    std::copy_n(oldValues[k]->data() + from, count, _values[k]->data());
  }
  _end = count;
}

RealtimeSampleWindow RealtimeSampleRing::window(std::int64_t from) const {
  const std::int64_t n = count();
  // from may equal count, giving an empty window.
  if (from < 0 || from > n) throw RangeError("from", from, 0, n);
  RealtimeSampleWindow::Values values;
  for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) values[k] = _values[k];
  // The window's offset is absolute in the arrays, so it includes the ring's current start.
  return RealtimeSampleWindow::overArrays(_times, std::move(values), static_cast<std::int64_t>(_start) + from,
                                          n - from);
}

void RealtimeSampleRing::discardFront(std::int64_t n) {
  // Clamped to 0..count, so the start never moves past the end.
  _start += static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, count()));
}

void RealtimeSampleRing::trimForStore(double retentionSecs) {
  if (_end == _start) return;
  // NaN retention gives a NaN cut, which every time compares unordered with: nothing is cut by time.
  const double r = retentionSecs < 0 ? 0.0 : retentionSecs;
  // Example: newest time 100 s and retention 30 s give a cut of 70 s; a cut below 0 is raised to
  // 0.
  double cut = lastT() - r;
  if (cut < 0) cut = 0;
  const double* first = _times->data() + _start;
  const double* last = _times->data() + _end;
  // First slot whose time is >= cut, an unordered comparison counting as >=.
  const double* at = std::partition_point(first, last, [cut](double t) { return t < cut; });
  std::size_t i = _start + static_cast<std::size_t>(at - first);
  // With _end at 10000 the count limit alone keeps slots from 4000 on; taking the later of the two
  // bounds applies both, and i is never below the start.
  const std::size_t newest = _end > static_cast<std::size_t>(kStoreKeepCount) ? _end - kStoreKeepCount : 0;
  const std::size_t keepFrom = std::max(i, newest);
  discardFront(static_cast<std::int64_t>(keepFrom - _start));
}

// Fresh arrays rather than a reset of indices, so windows over the old points keep seeing them.
void RealtimeSampleRing::resetWith() { _allocate(_capacity); }

}  // namespace corvantis::models
