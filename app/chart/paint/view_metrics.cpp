/*
 * Reads the current ratio and refresh rate from a window and its screen, or wraps fixed metrics in
 * a source that returns them unchanged.
 */
#include "app/chart/paint/view_metrics.hpp"

#include <QScreen>
#include <QWindow>

namespace corvantis::chart::paint {

ViewMetrics viewMetricsOf(const QWindow* window) {
  if (!window) return {};
  const QScreen* screen = window->screen();
  return {window->devicePixelRatio(), screen ? screen->refreshRate() : 0.0};
}

ViewMetricsSource fixedViewMetrics(ViewMetrics metrics) {
  return [metrics] { return metrics; };
}

}  // namespace corvantis::chart::paint
