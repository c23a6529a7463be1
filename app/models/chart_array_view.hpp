#pragma once
// A read-only run of a shared array of 64-bit floats. It holds the array it looks at, so it stays valid
// however long it is kept, after the buffer that made it has moved on to fresh arrays.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace corvantis::models {

// A fixed-length array of 64-bit floats. Fresh arrays are left uninitialised: the buffers only ever read
// slots they wrote, and zeroing megabytes on every compaction would cost a visible part of a frame.
class ChartBuffer {
 public:
  explicit ChartBuffer(std::size_t size) : _data(std::make_unique_for_overwrite<double[]>(size)), _size(size) {}
  explicit ChartBuffer(const std::vector<double>& values) : ChartBuffer(values.size()) {
    std::copy(values.begin(), values.end(), _data.get());
  }
  std::size_t size() const { return _size; }
  double* data() { return _data.get(); }
  const double* data() const { return _data.get(); }
  double& operator[](std::size_t i) { return _data[i]; }
  double operator[](std::size_t i) const { return _data[i]; }

 private:
  std::unique_ptr<double[]> _data;
  std::size_t _size;
};

using ChartArray = std::shared_ptr<const ChartBuffer>;

class ChartArrayView {
 public:
  ChartArrayView() = default;
  // The caller guarantees offset + length <= array->size().
  ChartArrayView(ChartArray array, std::size_t offset, std::size_t length)
      : _array(std::move(array)), _offset(offset), _length(length) {}

  std::size_t size() const { return _length; }
  bool empty() const { return _length == 0; }
  double operator[](std::size_t i) const { return (*_array)[_offset + i]; }
  std::span<const double> span() const {
    if (!_array) return {};
    return std::span<const double>(_array->data() + _offset, _length);
  }
  const double* begin() const { return span().data(); }
  const double* end() const { return span().data() + _length; }

  const ChartArray& array() const { return _array; }
  std::size_t offset() const { return _offset; }

 private:
  ChartArray _array;
  std::size_t _offset = 0;
  std::size_t _length = 0;
};

}  // namespace corvantis::models
