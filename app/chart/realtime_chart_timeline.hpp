#pragma once
// Delayed playback of the live chart: the right edge of the window moves with the frame clock a little
// behind the newest drawable data, so that batched samples and late strips still scroll smoothly.
// Every operation is a pure function from a state (and the frame's inputs) to a new state.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace corvantis::chart {

enum class RealtimeChartPlaybackPhase { idle, buffering, playing, draining, rebuffering };
std::string toString(RealtimeChartPlaybackPhase phase);

inline constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();

// The playback state, replaced on every frame. Times are seconds on the chart's time line, frame times
// seconds of the frame clock; not-a-number means unknown.
class RealtimeChartTimelineState {
 public:
  struct Changes {
    std::optional<double> latestSampleT = std::nullopt;
    std::optional<double> latestDrawableT = std::nullopt;
    std::optional<double> displayEndT = std::nullopt;
    std::optional<double> lastFrameTimestampSecs = std::nullopt;
    std::optional<double> epochDelaySecs = std::nullopt;
    std::optional<RealtimeChartPlaybackPhase> phase = std::nullopt;
    std::optional<bool> collecting = std::nullopt;
  };

  RealtimeChartTimelineState(double latestSampleT, double latestDrawableT, double displayEndT,
                             double lastFrameTimestampSecs, double epochDelaySecs, RealtimeChartPlaybackPhase phase,
                             bool collecting)
      : _latestSampleT(latestSampleT),
        _latestDrawableT(latestDrawableT),
        _displayEndT(displayEndT),
        _lastFrameTimestampSecs(lastFrameTimestampSecs),
        _epochDelaySecs(epochDelaySecs),
        _phase(phase),
        _collecting(collecting) {}

  // A fresh state: the display end given, other times unknown, epoch delay 0.25 s, idle, collecting.
  static RealtimeChartTimelineState initial(double displayEndT);

  RealtimeChartTimelineState copyWith(const Changes& c) const;

  double latestSampleT() const { return _latestSampleT; }
  double latestDrawableT() const { return _latestDrawableT; }
  double displayEndT() const { return _displayEndT; }
  double lastFrameTimestampSecs() const { return _lastFrameTimestampSecs; }
  double epochDelaySecs() const { return _epochDelaySecs; }
  RealtimeChartPlaybackPhase phase() const { return _phase; }
  bool collecting() const { return _collecting; }

  bool hasDrawableCoverage() const;
  double drawableEndT() const;

  bool operator==(const RealtimeChartTimelineState&) const = default;
  std::size_t hash() const;
  std::string toString() const;

 private:
  double _latestSampleT;
  double _latestDrawableT;
  double _displayEndT;
  double _lastFrameTimestampSecs;
  double _epochDelaySecs;
  RealtimeChartPlaybackPhase _phase;
  bool _collecting;
};

class RealtimeChartTimeline {
 public:
  static constexpr double kMinimumDelaySecs = 0.25;
  static constexpr double kMaximumLagSecs = 10.0;

  RealtimeChartTimeline(double delaySecs, double rebufferResumeHeadroomSecs)
      : _delaySecs(delaySecs), _rebufferResumeHeadroomSecs(rebufferResumeHeadroomSecs) {}

  double minimumDelaySecs() const { return kMinimumDelaySecs; }
  double delaySecs() const { return _delaySecs; }
  double maximumLagSecs() const { return kMaximumLagSecs; }
  double rebufferResumeHeadroomSecs() const { return _rebufferResumeHeadroomSecs; }

  double effectiveDelaySecs() const;
  double effectiveRebufferResumeHeadroomSecs() const;

  RealtimeChartTimelineState setCollecting(bool collecting, const RealtimeChartTimelineState& s) const;
  RealtimeChartTimelineState observeLatestSample(const RealtimeChartTimelineState& s, double frameTimestampSecs,
                                                 double sampleT, std::optional<double> drawableT) const;
  RealtimeChartTimelineState observeLatestDrawable(const RealtimeChartTimelineState& s, double frameTimestampSecs,
                                                   double drawableT) const;
  RealtimeChartTimelineState advance(const RealtimeChartTimelineState& s, double now) const;

  bool operator==(const RealtimeChartTimeline&) const = default;

 private:
  bool _hasDrawableAhead(const RealtimeChartTimelineState& s) const;
  double _epochCandidateEndT(const RealtimeChartTimelineState& s) const;
  bool _hasTargetHeadroom(const RealtimeChartTimelineState& s, double endT, std::optional<double> threshold = {}) const;
  RealtimeChartTimelineState _startInitialEpochIfReady(const RealtimeChartTimelineState& s) const;
  RealtimeChartTimelineState _tryStartBufferedEpoch(const RealtimeChartTimelineState& s, double now) const;

  double _delaySecs;
  double _rebufferResumeHeadroomSecs;
};

}  // namespace corvantis::chart
