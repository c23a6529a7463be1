#pragma once
// The device pixel ratio and refresh rate of the view that shows the chart. Injected: a widget rendered
// into an image reports ratio 1 whatever the image's, so tests and benchmarks give their own.

#include <functional>

class QWindow;

namespace corvantis::chart::paint {

struct ViewMetrics {
  double devicePixelRatio = 1.0;
  double refreshRateHz = 0;  // 0 without a screen
  bool operator==(const ViewMetrics&) const = default;
};

using ViewMetricsSource = std::function<ViewMetrics()>;

// What the window and its screen report now (a widget passes its windowHandle()); ratio 1 and rate 0 without them.
ViewMetrics viewMetricsOf(const QWindow* window);
ViewMetricsSource fixedViewMetrics(ViewMetrics metrics);

}  // namespace corvantis::chart::paint
