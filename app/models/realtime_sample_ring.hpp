#pragma once
// The raw buffer of the live data path: a structure of arrays that is only appended to, or moved to
// fresh arrays. Windows share the arrays (no copies) and stay valid and unchanged while the ring moves on,
// because no slot below the end index is ever written again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "app/models/chart_array_view.hpp"
#include "app/models/realtime_sample.hpp"

namespace corvantis::models {

// A read-only list of chart points over a contiguous run of shared ring arrays.
class RealtimeSampleWindow {
 public:
  using Values = std::array<ChartArray, kRealtimeSeriesCount>;

  RealtimeSampleWindow() = default;
  // Requires 0 <= offset <= offset + length <= the times array's length (and the value arrays' length);
  // a RangeError otherwise.
  static RealtimeSampleWindow overArrays(ChartArray times, Values values, std::int64_t offset, std::int64_t length);

  std::size_t length() const { return _length; }
  std::size_t size() const { return _length; }
  bool empty() const { return _length == 0; }

  // An IndexError naming "index" outside 0..length-1.
  RealtimeSamplePoint operator[](std::int64_t i) const;
  double timeAt(std::int64_t i) const;
  // A StateError "No element" on an empty window.
  double firstT() const;
  double lastT() const;

  std::span<const double> soaTimes() const;
  std::span<const double> soaValues(std::size_t seriesIndex) const;

  // The shared arrays behind the window, for segments that must outlive it.
  ChartArrayView timesView(std::size_t from, std::size_t to) const;
  ChartArrayView valuesView(std::size_t seriesIndex, std::size_t from, std::size_t to) const;

  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = RealtimeSamplePoint;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = RealtimeSamplePoint;
    Iterator() = default;
    Iterator(const RealtimeSampleWindow* w, std::size_t i) : _w(w), _i(i) {}
    RealtimeSamplePoint operator*() const { return (*_w)[static_cast<std::int64_t>(_i)]; }
    Iterator& operator++() { ++_i; return *this; }
    Iterator operator++(int) { Iterator old = *this; ++_i; return old; }
    difference_type operator-(const Iterator& o) const { return static_cast<difference_type>(_i) - static_cast<difference_type>(o._i); }
    bool operator==(const Iterator& o) const { return _w == o._w && _i == o._i; }

   private:
    const RealtimeSampleWindow* _w = nullptr;
    std::size_t _i = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, _length}; }

 private:
  RealtimeSampleWindow(ChartArray times, Values values, std::size_t offset, std::size_t length)
      : _times(std::move(times)), _values(std::move(values)), _offset(offset), _length(length) {}
  void _checkIndex(std::int64_t i) const;

  ChartArray _times;
  Values _values;
  std::size_t _offset = 0;
  std::size_t _length = 0;
};

class RealtimeSampleRing {
 public:
  static constexpr std::int64_t kInitialCapacity = 1024;
  static constexpr std::int64_t kMinCapacity = 16;
  static constexpr std::int64_t kMaxCapacity = 4'194'304;
  // Points that trimForStore keeps at most.
  static constexpr std::int64_t kStoreKeepCount = 6000;

  RealtimeSampleRing() : RealtimeSampleRing(kInitialCapacity, kMaxCapacity) {}
  // The upper limit can be lowered so that tests reach a full ring at its limit cheaply.
  RealtimeSampleRing(std::int64_t initialCapacity, std::int64_t maxCapacity);

  static std::int64_t capacityFor(std::int64_t n);

  void add(const RealtimeSamplePoint& p) { addValues(p.t, p.position, p.load, p.speed, p.temperature, p.current, p.voltage); }
  void addValues(double t, double position, double load, double speed, double temperature, double current,
                 double voltage);

  double lastT() const { return _end > _start ? (*_times)[_end - 1] : 0.0; }
  std::int64_t count() const { return static_cast<std::int64_t>(_end - _start); }
  std::int64_t capacity() const { return static_cast<std::int64_t>(_capacity); }

  // Window over the live points from start + from to end; from outside 0..count is a RangeError.
  RealtimeSampleWindow window(std::int64_t from = 0) const;
  void discardFront(std::int64_t n);
  // Keeps at most the newest kStoreKeepCount points and none older than lastT - retention.
  void trimForStore(double retentionSecs);
  // Empties the ring into fresh arrays of the current capacity.
  void resetWith();

 private:
  void _allocate(std::size_t capacity);
  void _recycle();

  using Array = std::shared_ptr<ChartBuffer>;
  std::size_t _capacity = 0;
  std::size_t _maxCapacity = 0;
  Array _times;
  std::array<Array, kRealtimeSeriesCount> _values;
  std::size_t _start = 0;
  std::size_t _end = 0;
};

}  // namespace corvantis::models
