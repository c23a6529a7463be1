#pragma once
// The live series layer draws the window as tile-aligned slices whose data can no longer change, plus a
// live tail. Slice pieces are built once per key and reused while the key stays in the frame; the one
// tail is rebuilt only when its key changes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/chart/chart_tiles.hpp"

namespace corvantis::chart {

struct RealtimeChartRenderRevision {
  std::int64_t dataRevision = 0;
  std::int64_t geometryRevision = 0;
  std::int64_t seriesRevision = 0;
  std::int64_t styleRevision = 0;
  bool operator==(const RealtimeChartRenderRevision&) const = default;
  std::size_t hash() const;
};

// Floats compare by value, so a key holding not-a-number never matches and its tail is rebuilt.
struct RealtimeChartTailKey {
  double liveStartT = 0;
  double quantizedLiveEndT = 0;
  double plotHeight = 0;
  double pixelsPerSecond = 0;
  double pixelRatio = 0;
  std::int64_t seriesRevision = 0;
  std::int64_t tailStyleSignature = 0;
  bool operator==(const RealtimeChartTailKey&) const = default;
  std::size_t hash() const;
};

struct RealtimeChartFrameSlices {
  std::vector<ChartTileKey> keys;
  double liveStartT = 0;
  double liveEndT = 0;
};

struct RealtimeChartFramePlan {
  std::vector<ChartTileKey> keys;  // in start-time order
};

// Cuts the window into the slices that are final (end at or before latestT - context) and the live tail.
RealtimeChartFrameSlices buildRealtimeChartFrameSlices(const ChartTileGeometry& geometry, std::int64_t sliceSignature,
                                                       double endT, double startT, double contextSecs, double latestT,
                                                       double lineWidth);

// Piece: what the series layer draws for a slice or the tail (its list of series paths).
template <class Piece>
class RealtimeChartRenderCoordinator {
 public:
  void updateRevision(const RealtimeChartRenderRevision& revision) {
    if (revision == _revision) return;
    // A data change alone keeps the tail; slices drop out through their keys in planFrame.
    if (revision.geometryRevision != _revision.geometryRevision || revision.seriesRevision != _revision.seriesRevision ||
        revision.styleRevision != _revision.styleRevision) {
      _clearTail();
    }
    _revision = revision;
  }

  RealtimeChartFramePlan planFrame(std::vector<ChartTileKey> keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ChartTileKey& a, const ChartTileKey& b) { return a.startT() < b.startT(); });
    std::erase_if(_slices, [&](const auto& entry) {
      return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
    });
    return RealtimeChartFramePlan{std::move(keys)};
  }

  const Piece& fallbackFor(const ChartTileKey& key, const std::function<Piece()>& build) {
    auto it = _slices.find(key);
    if (it == _slices.end()) it = _slices.emplace(key, build()).first;
    return it->second;
  }

  const Piece& liveTailFor(const std::function<Piece()>& build, const RealtimeChartTailKey& key) {
    if (!(_tailKey && *_tailKey == key && _tail)) {
      // Cleared first: a throwing build leaves no stale tail under the new key.
      _clearTail();
      _tail.emplace(build());
      _tailKey = key;
    }
    return *_tail;
  }

  void reset() {
    dispose();
    _revision = {};
  }
  void dispose() {
    _slices.clear();
    _clearTail();
  }

  const RealtimeChartRenderRevision& revision() const { return _revision; }

 private:
  void _clearTail() {
    _tailKey.reset();
    _tail.reset();
  }

  std::unordered_map<ChartTileKey, Piece> _slices;
  std::optional<RealtimeChartTailKey> _tailKey;
  std::optional<Piece> _tail;
  RealtimeChartRenderRevision _revision;
};

}  // namespace corvantis::chart

template <>
struct std::hash<corvantis::chart::RealtimeChartRenderRevision> {
  std::size_t operator()(const corvantis::chart::RealtimeChartRenderRevision& r) const { return r.hash(); }
};
template <>
struct std::hash<corvantis::chart::RealtimeChartTailKey> {
  std::size_t operator()(const corvantis::chart::RealtimeChartTailKey& k) const { return k.hash(); }
};
