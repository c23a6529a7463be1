#pragma once
// Renders one retained strip from the inputs captured at planning time: the series' paths of the strip's
// range, split into the vector picture of "position" and the rest, whose image the raster worker paints.

#include <memory>

#include "app/chart/paint/chart_strip_raster_worker.hpp"
#include "app/chart/realtime_chart_retained_strips.hpp"

namespace corvantis::chart::paint {

inline constexpr int kMaxStripImageWidth = 16000;
inline constexpr int kMaxStripImageHeight = 4096;

// ⌈logical × ratio⌉ per side, clamped to 1 … 16000 wide and 1 … 4096 high.
QSize chartStripImagePixelSize(const RealtimeChartLogicalSize& logicalSize, double devicePixelRatio);

async::Future<RealtimeChartStripFramePtr> renderRealtimeChartStrip(
    ChartStripRasterWorker& worker, const RealtimeChartStripKey& key,
    const std::shared_ptr<const RealtimeChartStripInputs>& inputs);

}  // namespace corvantis::chart::paint
