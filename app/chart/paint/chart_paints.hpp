#pragma once
// The chart's paints: the static layer's fills and grid strokes, and the stroke paints of the series,
// made once per (colour, width, anti-aliasing) in one cache that every layer shares.

#include <QColor>
#include <cstddef>
#include <memory>

#include "app/chart/paint/chart_canvas.hpp"

namespace corvantis::chart::paint {

struct ChartStaticPaints {
  QColor background;
  ChartStrokePaint majorGrid;
  ChartStrokePaint minorGrid;
  ChartStrokePaint zeroLine;
  ChartStrokePaint border;
  ChartTextStyle xLabel;
  ChartTextStyle yLabel;
};

// Created at first use, shared by every static layer.
const ChartStaticPaints& chartStaticPaints();

// The cached paint for the key; the cache is cleared before it would grow past 256 entries. Holders keep
// their paint across a clear.
std::shared_ptr<const ChartStrokePaint> seriesStrokePaint(QColor color, bool antiAlias, double lineWidth);
std::size_t seriesStrokePaintCacheSize();

}  // namespace corvantis::chart::paint
