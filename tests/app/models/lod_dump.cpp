// Feeds a point stream into the level-of-detail store and prints every level's closed points, for the
// Python reference check next to it.
//
// Input, one point a line: "t v0 v1 v2 v3 v4 v5". Output: "<level> <series> <time> <value>" lines in
// level, series and time order, numbers with 17 significant digits so that they read back exactly.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "app/models/realtime_chart_lod.hpp"

int main() {
  using namespace corvantis::models;
  RealtimeChartLod lod;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string field[7];
    for (auto& f : field) in >> f;
    double v[7];
    for (int i = 0; i < 7; ++i) v[i] = std::stod(field[i]);  // stod reads "nan" too
    lod.addValues(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  }
  const RealtimeChartResolution levels[] = {RealtimeChartResolution::tenMilliseconds,
                                            RealtimeChartResolution::hundredMilliseconds,
                                            RealtimeChartResolution::oneSecond};
  for (int l = 0; l < 3; ++l) {
    for (std::size_t k = 0; k < kRealtimeSeriesCount; ++k) {
      const auto seg = lod.closedPoints(levels[l], kAllRealtimeChartSeries[k]);
      for (std::size_t i = 0; i < seg.length(); ++i) {
        std::printf("%d %d %.17g %.17g\n", l, static_cast<int>(k), seg.times()[i], seg.values()[i]);
      }
    }
  }
  return 0;
}
