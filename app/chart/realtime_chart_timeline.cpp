/*
 * The playback timeline works as pure functions: every call takes a RealtimeChartTimelineState and
 * returns a new one built with copyWith, leaving the input untouched. New samples and drawable
 * coverage come in through observeLatestSample and observeLatestDrawable, and setCollecting
 * switches collection on or off. Each frame's advance then moves displayEndT toward the drawable
 * end by the wall-clock time that has passed. The phase picks the behaviour: buffering waits for a
 * delay's worth of headroom before the first epoch, playing and draining scroll, rebuffering waits
 * to resume after catching up while collecting, and idle only stamps the frame time. Input that is
 * not finite, is negative or is not newer returns the state unchanged.
 */
#include "app/chart/realtime_chart_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/chart/chart_tiles.hpp"
#include "app/models/chart_time.hpp"
#include "platform/core/real_text.hpp"

namespace corvantis::chart {

using models::kChartTimeEpsilon;
using Phase = RealtimeChartPlaybackPhase;

namespace {
bool finite(double x) { return std::isfinite(x); }
// A frame time that cannot be used falls back to the previous one.
double usableFrameTime(double frameTimestampSecs, const RealtimeChartTimelineState& s) {
  // The fallback may itself still be unknown before the first usable frame.
  return finite(frameTimestampSecs) && frameTimestampSecs >= 0 ? frameTimestampSecs : s.lastFrameTimestampSecs();
}
}  // namespace

std::string toString(RealtimeChartPlaybackPhase phase) {
  switch (phase) {
    case Phase::idle: return "RealtimeChartPlaybackPhase.idle";
    case Phase::buffering: return "RealtimeChartPlaybackPhase.buffering";
    case Phase::playing: return "RealtimeChartPlaybackPhase.playing";
    case Phase::draining: return "RealtimeChartPlaybackPhase.draining";
    case Phase::rebuffering: return "RealtimeChartPlaybackPhase.rebuffering";
  }
  return "RealtimeChartPlaybackPhase.?";
}

// Only displayEndT is given. Times start unknown, the delay starts at the minimum, and the state
// starts idle and collecting.
RealtimeChartTimelineState RealtimeChartTimelineState::initial(double displayEndT) {
  return {kUnknownTime, kUnknownTime, displayEndT, kUnknownTime, RealtimeChartTimeline::kMinimumDelaySecs, Phase::idle,
          true};
}

RealtimeChartTimelineState RealtimeChartTimelineState::copyWith(const Changes& c) const {
  return {c.latestSampleT.value_or(_latestSampleT),
          c.latestDrawableT.value_or(_latestDrawableT),
          c.displayEndT.value_or(_displayEndT),
          c.lastFrameTimestampSecs.value_or(_lastFrameTimestampSecs),
          c.epochDelaySecs.value_or(_epochDelaySecs),
          c.phase.value_or(_phase),
          c.collecting.value_or(_collecting)};
}

bool RealtimeChartTimelineState::hasDrawableCoverage() const { return finite(_latestDrawableT); }

// Coverage is capped by the latest sample. For example, with sample 5.0 and drawable 5.3 the
// result is 5.0.
double RealtimeChartTimelineState::drawableEndT() const {
  if (!hasDrawableCoverage()) return kUnknownTime;
  if (!finite(_latestSampleT)) return _latestDrawableT;
  return std::min(_latestSampleT, _latestDrawableT);
}

// All seven fields feed the hash, so any field change alters it.
std::size_t RealtimeChartTimelineState::hash() const {
  std::size_t h = hashDouble(_latestSampleT);
  for (double v : {_latestDrawableT, _displayEndT, _lastFrameTimestampSecs, _epochDelaySecs}) h = hashCombine(h, hashDouble(v));
  h = hashCombine(h, static_cast<std::size_t>(_phase));
  return hashCombine(h, _collecting ? 1 : 0);
}

std::string RealtimeChartTimelineState::toString() const {
  std::ostringstream out;
  out << "RealtimeChartTimelineState(latestSampleT: " << realText(_latestSampleT)
      << ", latestDrawableT: " << realText(_latestDrawableT) << ", displayEndT: " << realText(_displayEndT)
      << ", lastFrameTimestampSecs: " << realText(_lastFrameTimestampSecs)
      << ", epochDelaySecs: " << realText(_epochDelaySecs) << ", phase: " << chart::toString(_phase)
      << ", collecting: " << (_collecting ? "true" : "false") << ")";
  return out.str();
}

// A delay that is not finite or not positive counts as 0 and is then raised to kMinimumDelaySecs.
double RealtimeChartTimeline::effectiveDelaySecs() const {
  const double delay = finite(_delaySecs) && _delaySecs > 0 ? _delaySecs : 0.0;
  return std::max(kMinimumDelaySecs, delay);
}

// The resume headroom never exceeds the effective delay. An unset or non-positive value means the
// full delay.
double RealtimeChartTimeline::effectiveRebufferResumeHeadroomSecs() const {
  const double delay = effectiveDelaySecs();
  if (finite(_rebufferResumeHeadroomSecs) && _rebufferResumeHeadroomSecs > 0) {
    return std::min(_rebufferResumeHeadroomSecs, delay);
  }
  return delay;
}

bool RealtimeChartTimeline::_hasDrawableAhead(const RealtimeChartTimelineState& s) const {
  const double end = s.drawableEndT();
  return finite(end) && end > s.displayEndT();
}

// The display end lags the drawable end by the delay, but never moves back past the current
// display end or below 0. For example, with drawable end 3.0, delay 0.5 and display 1.0 the result
// is 2.5.
double RealtimeChartTimeline::_epochCandidateEndT(const RealtimeChartTimelineState& s) const {
  const double end = s.drawableEndT();
  if (!finite(end)) return s.displayEndT();
  return std::max(s.displayEndT(), std::max(0.0, end - effectiveDelaySecs()));
}

bool RealtimeChartTimeline::_hasTargetHeadroom(const RealtimeChartTimelineState& s, double endT,
                                               std::optional<double> threshold) const {
  const double end = s.drawableEndT();
  const double h = threshold.value_or(effectiveDelaySecs());
  // The epsilon lets headroom that lands exactly on the threshold pass despite rounding.
  return finite(end) && end - endT + kChartTimeEpsilon >= h;
}

RealtimeChartTimelineState RealtimeChartTimeline::setCollecting(bool collecting,
                                                                const RealtimeChartTimelineState& s) const {
  if (collecting == s.collecting()) return s;
  if (collecting) {
    // Resuming after samples were seen enters rebuffering, so playback waits for the resume
    // headroom rather than jumping.
    return s.copyWith({.phase = finite(s.latestSampleT()) ? Phase::rebuffering : Phase::idle, .collecting = true});
  }
  return s.copyWith({.phase = _hasDrawableAhead(s) ? Phase::draining : Phase::idle, .collecting = false});
}

RealtimeChartTimelineState RealtimeChartTimeline::observeLatestSample(const RealtimeChartTimelineState& s,
                                                                      double frameTimestampSecs, double sampleT,
                                                                      std::optional<double> drawableT) const {
  // Invalid samples and samples that are not newer are dropped.
  if (!finite(sampleT) || sampleT < 0) return s;
  if (finite(s.latestSampleT()) && sampleT <= s.latestSampleT()) return s;

  double d = drawableT.value_or(sampleT);
  // The drawable end defaults to the sample time and is capped by it.
  d = (!finite(d) || d < 0) ? kUnknownTime : std::min(sampleT, d);
  // Once coverage is known it never shrinks: a NaN keeps the previous end, and otherwise the
  // larger value wins.
  if (finite(s.latestDrawableT())) d = std::isnan(d) ? s.drawableEndT() : std::max(d, s.drawableEndT());
  const double frame = usableFrameTime(frameTimestampSecs, s);

  // On the first sample, a collecting timeline may start its epoch now. A non-collecting one jumps
  // straight to the candidate end and drains whatever lies ahead.
  if (!finite(s.latestSampleT())) {
    const auto s1 = s.copyWith({.latestSampleT = sampleT, .latestDrawableT = d, .lastFrameTimestampSecs = frame});
    if (s1.collecting()) return _startInitialEpochIfReady(s1);
    const auto s2 = s1.copyWith({.displayEndT = _epochCandidateEndT(s1), .epochDelaySecs = effectiveDelaySecs()});
    return s2.copyWith({.phase = _hasDrawableAhead(s2) ? Phase::draining : Phase::idle});
  }
  const auto s1 = s.copyWith({.latestSampleT = sampleT, .latestDrawableT = d});
  // An idle, non-collecting timeline that gains coverage ahead starts draining. Its frame stamp is
  // renewed so advance measures from this frame.
  if (s.phase() == Phase::idle && !s1.collecting() && _hasDrawableAhead(s1)) {
    return s1.copyWith({.lastFrameTimestampSecs = frame, .phase = Phase::draining});
  }
  return s1;
}

RealtimeChartTimelineState RealtimeChartTimeline::_startInitialEpochIfReady(const RealtimeChartTimelineState& s) const {
  const double e = _epochCandidateEndT(s);
  if (_hasTargetHeadroom(s, e)) {
    return s.copyWith({.displayEndT = e, .epochDelaySecs = effectiveDelaySecs(), .phase = Phase::playing});
  }
  return s.copyWith({.phase = Phase::buffering});
}

RealtimeChartTimelineState RealtimeChartTimeline::observeLatestDrawable(const RealtimeChartTimelineState& s,
                                                                        double frameTimestampSecs,
                                                                        double drawableT) const {
  if (!finite(s.latestSampleT()) || !finite(drawableT) || drawableT < 0) return s;
  const double d = std::min(s.latestSampleT(), drawableT);
  // Coverage that does not extend past the current drawable end changes nothing.
  if (finite(s.latestDrawableT()) && d <= s.drawableEndT()) return s;
  const auto s1 = s.copyWith({.latestDrawableT = d});
  if (s.phase() != Phase::idle || s1.collecting() || !_hasDrawableAhead(s1)) return s1;
  return s1.copyWith({.lastFrameTimestampSecs = usableFrameTime(frameTimestampSecs, s), .phase = Phase::draining});
}

RealtimeChartTimelineState RealtimeChartTimeline::advance(const RealtimeChartTimelineState& s, double now) const {
  if (!finite(s.latestSampleT()) || !finite(now) || now < 0) return s;
  // Repeated or earlier frame times are ignored, so one frame never advances twice.
  if (finite(s.lastFrameTimestampSecs()) && now <= s.lastFrameTimestampSecs()) return s;
  // The first usable frame starts the clock and tries to open an epoch.
  if (!finite(s.lastFrameTimestampSecs())) {
    return _tryStartBufferedEpoch(s.copyWith({.lastFrameTimestampSecs = now}), now);
  }
  switch (s.phase()) {
    case Phase::buffering:
    case Phase::rebuffering: return _tryStartBufferedEpoch(s, now);
    case Phase::idle: return s.copyWith({.lastFrameTimestampSecs = now});
    case Phase::playing:
    case Phase::draining: break;
  }
  const double c = s.drawableEndT();
  const double d = s.displayEndT();
  const double prev = s.lastFrameTimestampSecs();
  const Phase caughtUp = s.collecting() ? Phase::rebuffering : Phase::idle;
  if (finite(c) && c > d) {
    // The target is the display end plus the elapsed wall time, clamped to the coverage. For
    // example, with d 2.0, prev 10.0, now 10.016 and c 2.5, e becomes 2.016.
    const double target = d + (now - prev);
    double e = std::max(d, std::min(c, target));
    // If the display falls more than kMaximumLagSecs behind coverage, it snaps forward to exactly
    // that lag.
    if (e < c - kMaximumLagSecs) e = std::max(d, c - kMaximumLagSecs);
    // Reaching the coverage end counts as caught up: rebuffering while collecting, idle otherwise.
    return s.copyWith({.displayEndT = e, .lastFrameTimestampSecs = now, .phase = target >= c ? caughtUp : s.phase()});
  }
  return s.copyWith({.lastFrameTimestampSecs = now, .phase = caughtUp});
}

RealtimeChartTimelineState RealtimeChartTimeline::_tryStartBufferedEpoch(const RealtimeChartTimelineState& s,
                                                                         double now) const {
  if (s.collecting()) {
    // Buffering opens a fresh epoch at the candidate end. Rebuffering resumes from the current
    // display end, with the smaller resume headroom as its threshold.
    const double e = s.phase() == Phase::buffering ? _epochCandidateEndT(s) : s.displayEndT();
    const double threshold =
        s.phase() == Phase::rebuffering ? effectiveRebufferResumeHeadroomSecs() : effectiveDelaySecs();
    if (_hasTargetHeadroom(s, e, threshold)) {
      return s.copyWith({.displayEndT = e,
                         .lastFrameTimestampSecs = now,
                         .epochDelaySecs = effectiveDelaySecs(),
                         .phase = Phase::playing});
    }
    // Without enough headroom only the frame time moves, so the next check measures from now.
    return s.copyWith({.lastFrameTimestampSecs = now});
  }
  // Without collection there is nothing to wait for, so the timeline drains if coverage lies ahead
  // and idles otherwise.
  return s.copyWith({.lastFrameTimestampSecs = now, .phase = _hasDrawableAhead(s) ? Phase::draining : Phase::idle});
}

}  // namespace corvantis::chart
