// Runs the column decimation on cases read from standard input, for the Python reference next to it.
//
// Input per case: "r pps widthPx offset startT originT endT n k", then n lines "t v1 … vk".
// Output per case: "case <i>", then per series "series <j> <count>" and one "t v" line per point, with 17
// significant digits so that they read back exactly.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/chart/chart_series_paths.hpp"

int main() {
  using namespace corvantis::chart;
  double r, pps, width, offset, startT, originT, endT;
  std::size_t n, k;
  int index = 0;
  auto read = [](double& x) {
    std::string s;
    std::cin >> s;
    x = std::stod(s);  // reads "nan" and "inf" too
  };
  while (std::cin >> r) {
    read(pps), read(width), read(offset), read(startT), read(originT), read(endT);
    std::cin >> n >> k;
    std::vector<double> times(n);
    std::vector<std::vector<double>> values(k, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
      read(times[i]);
      for (std::size_t j = 0; j < k; ++j) read(values[j][i]);
    }
    std::vector<std::span<const double>> arrays(values.begin(), values.end());
    const auto out = windowDecimatedSeriesValuesFromArrays(times, arrays, r, endT, pps, width, offset, startT, originT);
    std::printf("case %d\n", index++);
    for (std::size_t j = 0; j < out.size(); ++j) {
      std::printf("series %zu %zu\n", j, out[j].length());
      for (std::size_t p = 0; p < out[j].length(); ++p) std::printf("%.17g %.17g\n", out[j].timeAt(p), out[j].valueAt(p));
    }
  }
  return 0;
}
