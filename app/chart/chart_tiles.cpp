/*
 * Turns time windows into whole-microsecond tile durations and tile indices, and supplies the
 * hashes and debug text of tile geometries and keys. A window's tile duration is a tenth of its
 * length. An index is the floor of the rounded microsecond time divided by that duration, so a
 * tile's bounds depend only on its index and duration.
 */
#include "app/chart/chart_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/models/chart_time.hpp"
#include "platform/core/real_text.hpp"

namespace corvantis::chart {

std::int64_t chartTileDurationMicros(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return 0;
  // The max of 1 keeps a tiny positive duration from rounding down to 0, e.g. 0.0000004 s → 1 µs.
  return std::max<std::int64_t>(1, models::roundedMicros(seconds));
}

double chartTileDurationForWindow(double windowSecs) {
  // E.g. a 2 s window → 200,000 µs → 0.2 s tiles.
  return static_cast<double>(chartTileDurationMicros(windowSecs / 10)) / 1'000'000;
}

std::int64_t chartTileIndexForTime(std::int64_t durationMicros, double t) {
  if (!std::isfinite(t) || durationMicros < 1) return 0;
  // E.g. t = −0.05 s with 200,000 µs tiles: −50,000 / 200,000 floors to −1, not 0.
  return models::floorDiv(models::roundedMicros(t), durationMicros);
}

std::vector<std::int64_t> chartTileIndicesForWindow(std::int64_t durationMicros, double endT, double startT) {
  std::vector<std::int64_t> out;
  if (!std::isfinite(startT) || !std::isfinite(endT) || endT < startT || durationMicros < 1) return out;
  const auto first = chartTileIndexForTime(durationMicros, startT);
  const auto last = chartTileIndexForTime(durationMicros, endT);
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (auto i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::size_t ChartTileGeometry::hash() const {
  std::size_t h = hashDouble(_plotHeight);
  h = hashCombine(h, hashDouble(_pixelsPerSecond));
  h = hashCombine(h, hashDouble(_pixelRatio));
  // Hashes the microsecond duration, as == does, not the seconds value.
  return hashCombine(h, std::hash<std::int64_t>{}(_tileDurationMicros));
}

std::string ChartTileGeometry::toString() const {
  std::ostringstream out;
  out << "ChartTileGeometry(plotHeight: " << realText(_plotHeight) << ", pixelsPerSecond: " << realText(_pixelsPerSecond)
      << ", pixelRatio: " << realText(_pixelRatio) << ", tileDurationMicros: " << _tileDurationMicros << ")";
  return out.str();
}

std::size_t ChartTileKey::hash() const {
  std::size_t h = _geometry.hash();
  h = hashCombine(h, std::hash<std::int64_t>{}(_index));
  h = hashCombine(h, std::hash<std::int64_t>{}(_sliceSignature));
  h = hashCombine(h, std::hash<bool>{}(_flag));
  return hashCombine(h, hashDouble(_lineWidth));
}

std::string ChartTileKey::toString() const {
  std::ostringstream out;
  out << "ChartTileKey(" << _geometry.toString() << ", startT: " << realText(_startT) << ", endT: " << realText(_endT)
      << ", sliceSignature: " << _sliceSignature << ", lineWidth: " << realText(_lineWidth) << ", index: " << _index << ")";
  return out.str();
}

}  // namespace corvantis::chart
