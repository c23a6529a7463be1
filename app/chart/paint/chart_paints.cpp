/*
 * Builds the static layer's paints once, in a function-local static, on the first call. Series
 * stroke paints come from one map keyed by the colour's RGBA value, the line width and the
 * anti-aliasing flag, so equal keys get the same shared paint object.
 */
#include "app/chart/paint/chart_paints.hpp"

#include <functional>
#include <unordered_map>

namespace corvantis::chart::paint {

const ChartStaticPaints& chartStaticPaints() {
  static const ChartStaticPaints paints{
      QColor::fromRgba(0xFF3C3F52),
      {QColor::fromRgba(0x1FFFFFFF), 1, true},
      {QColor::fromRgba(0x0DFFFFFF), 1, true},
      {QColor::fromRgba(0x38FFFFFF), 1, true},
      {QColor::fromRgba(0x28FFFFFF), 1, true},
      {"MiSans", 10, 400, QColor::fromRgba(0x8CFFFFFF)},
      {"MiSans", 10, 500, QColor::fromRgba(0xB0FFFFFF)},
  };
  return paints;
}

namespace {

// Stores the 32-bit RGBA value rather than the QColor, so colours with equal RGBA share an entry;
// the width is compared as an exact double.
struct Key {
  QRgb color;
  double width;
  bool antiAlias;
  bool operator==(const Key&) const = default;
};
// Mixes the width hash into the colour hash with shifts and a constant, then flips low bits for
// anti-aliasing, so keys differing only in the flag usually hash apart.
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = std::hash<unsigned>{}(k.color);
    h ^= std::hash<double>{}(k.width) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (k.antiAlias ? 0x51ed27ULL : 0);
  }
};

std::unordered_map<Key, std::shared_ptr<const ChartStrokePaint>, KeyHash>& cache() {
  static std::unordered_map<Key, std::shared_ptr<const ChartStrokePaint>, KeyHash> c;
  return c;
}

}  // namespace

std::shared_ptr<const ChartStrokePaint> seriesStrokePaint(QColor color, bool antiAlias, double lineWidth) {
  auto& c = cache();
  const Key key{color.rgba(), lineWidth, antiAlias};
  if (const auto it = c.find(key); it != c.end()) return it->second;
  // Drops every entry at once instead of evicting one, which keeps the map at 256 entries or
  // fewer; the new paint becomes the first entry of the emptied map.
  if (c.size() >= 256) c.clear();
  auto paint = std::make_shared<const ChartStrokePaint>(ChartStrokePaint{color, lineWidth, antiAlias});
  c.emplace(key, paint);
  return paint;
}

std::size_t seriesStrokePaintCacheSize() { return cache().size(); }

}  // namespace corvantis::chart::paint
