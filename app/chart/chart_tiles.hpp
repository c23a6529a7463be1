#pragma once
// Tile arithmetic of the chart's time axis, in whole microseconds so that tile boundaries never drift,
// and the values that identify a tile for one drawing geometry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/hash.hpp"

namespace corvantis::chart {

// 0 for a duration that is not finite or not positive, else max(1, round(seconds × 1,000,000)).
std::int64_t chartTileDurationMicros(double seconds);
// round(t × 1,000,000) divided by the duration, rounded towards minus infinity; 0 for a non-finite t or a
// duration below 1.
std::int64_t chartTileIndexForTime(std::int64_t durationMicros, double t);
// Every index from the start's to the end's, ascending; empty for non-finite or reversed times or a
// duration below 1.
std::vector<std::int64_t> chartTileIndicesForWindow(std::int64_t durationMicros, double endT, double startT);

class ChartTileGeometry {
 public:
  ChartTileGeometry(double plotHeight, double pixelsPerSecond, double pixelRatio, double tileDurationSecs)
      : _plotHeight(plotHeight),
        _pixelsPerSecond(pixelsPerSecond),
        _pixelRatio(pixelRatio),
        _tileDurationSecs(tileDurationSecs),
        _tileDurationMicros(chartTileDurationMicros(tileDurationSecs)) {}

  double plotHeight() const { return _plotHeight; }
  double pixelsPerSecond() const { return _pixelsPerSecond; }
  double pixelRatio() const { return _pixelRatio; }
  double tileDurationSecs() const { return _tileDurationSecs; }
  std::int64_t tileDurationMicros() const { return _tileDurationMicros; }

  // Durations compare in whole microseconds.
  bool operator==(const ChartTileGeometry& o) const {
    return _plotHeight == o._plotHeight && _pixelsPerSecond == o._pixelsPerSecond && _pixelRatio == o._pixelRatio &&
           _tileDurationMicros == o._tileDurationMicros;
  }
  std::size_t hash() const;
  std::string toString() const;

 private:
  double _plotHeight;
  double _pixelsPerSecond;
  double _pixelRatio;
  double _tileDurationSecs;
  std::int64_t _tileDurationMicros;
};

class ChartTileKey {
 public:
  ChartTileKey(ChartTileGeometry geometry, double startT, double endT, std::int64_t sliceSignature, bool flag,
               double lineWidth, std::int64_t index)
      : _geometry(geometry),
        _startT(startT),
        _endT(endT),
        _sliceSignature(sliceSignature),
        _flag(flag),
        _lineWidth(lineWidth),
        _index(index) {}

  const ChartTileGeometry& geometry() const { return _geometry; }
  double startT() const { return _startT; }
  double endT() const { return _endT; }
  std::int64_t sliceSignature() const { return _sliceSignature; }
  bool flag() const { return _flag; }
  double lineWidth() const { return _lineWidth; }
  std::int64_t index() const { return _index; }

  // Start and end follow from index and duration and are not compared.
  bool operator==(const ChartTileKey& o) const {
    return _geometry == o._geometry && _index == o._index && _sliceSignature == o._sliceSignature &&
           _lineWidth == o._lineWidth;
  }
  std::size_t hash() const;
  std::string toString() const;

 private:
  ChartTileGeometry _geometry;
  double _startT;
  double _endT;
  std::int64_t _sliceSignature;
  bool _flag;
  double _lineWidth;
  std::int64_t _index;
};

}  // namespace corvantis::chart

template <>
struct std::hash<corvantis::chart::ChartTileGeometry> {
  std::size_t operator()(const corvantis::chart::ChartTileGeometry& g) const { return g.hash(); }
};
template <>
struct std::hash<corvantis::chart::ChartTileKey> {
  std::size_t operator()(const corvantis::chart::ChartTileKey& k) const { return k.hash(); }
};
