/*
 * Tests the timeline as a set of pure steps: observeLatestSample, observeLatestDrawable,
 * setCollecting and advance each take a State and return the next one, and the tests compare the
 * resulting phase, display end and last frame time. As playing() shows, the State constructor
 * takes the latest sample time, latest drawable time, display end, last frame time, epoch delay,
 * phase and the collecting flag, in that order. The shared timeline plays 0.25 s behind the data
 * and resumes a rebuffer once 0.135 s lie ahead.
 */
#include "app/chart/realtime_chart_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvantis::chart {
namespace {

using Phase = RealtimeChartPlaybackPhase;
using State = RealtimeChartTimelineState;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The delay of 0.02 is below the 0.25 floor that EffectiveDelayAndHeadroom shows, so this timeline
// plays 0.25 s behind.
const RealtimeChartTimeline timeline(0.02, 0.135);

// A state in the middle of playback.
State playing(double displayEnd, double drawable, double lastFrame, bool collecting = true) {
  // Puts the sample end and the drawable end at the same time, with the usual 0.25 s epoch delay.
  return State(drawable, drawable, displayEnd, lastFrame, 0.25, Phase::playing, collecting);
}

TEST(RealtimeChartTimeline, EffectiveDelayAndHeadroom) {
  // A delay below 0.25, NaN or negative falls back to 0.25, while 0.4 is kept.
  EXPECT_EQ(RealtimeChartTimeline(0.02, 0).effectiveDelaySecs(), 0.25);
  EXPECT_EQ(RealtimeChartTimeline(0.4, 0).effectiveDelaySecs(), 0.4);
  EXPECT_EQ(RealtimeChartTimeline(kNaN, 0).effectiveDelaySecs(), 0.25);
  EXPECT_EQ(RealtimeChartTimeline(-1, 0).effectiveDelaySecs(), 0.25);
  // A headroom of 0.135 is kept, but 0, infinity and 0.3 all fall back to 0.25.
  EXPECT_EQ(RealtimeChartTimeline(0.02, 0.135).effectiveRebufferResumeHeadroomSecs(), 0.135);
  EXPECT_EQ(RealtimeChartTimeline(0.02, 0).effectiveRebufferResumeHeadroomSecs(), 0.25);
  EXPECT_EQ(RealtimeChartTimeline(0.02, kInf).effectiveRebufferResumeHeadroomSecs(), 0.25);
  EXPECT_EQ(RealtimeChartTimeline(0.02, 0.3).effectiveRebufferResumeHeadroomSecs(), 0.25);
}

TEST(RealtimeChartTimeline, DerivedValues) {
  // The initial state holds only a display end. Its drawable end is NaN until a sample or drawable
  // time is known, and it starts out collecting.
  auto s = State::initial(0);
  EXPECT_FALSE(s.hasDrawableCoverage());
  EXPECT_TRUE(std::isnan(s.drawableEndT()));
  EXPECT_EQ(s.phase(), Phase::idle);
  EXPECT_TRUE(s.collecting());
  EXPECT_EQ(s.epochDelaySecs(), 0.25);
  EXPECT_EQ(s.copyWith({.latestDrawableT = 3}).drawableEndT(), 3);
  // The drawable end is the lesser of the two known times: a sample at 2 and a drawable at 3 give
  // 2. With no sample, the drawable time 3 counts alone.
  EXPECT_EQ(s.copyWith({.latestSampleT = 2, .latestDrawableT = 3}).drawableEndT(), 2);
  EXPECT_EQ(toString(Phase::rebuffering), "RealtimeChartPlaybackPhase.rebuffering");
}

TEST(RealtimeChartTimeline, FirstSampleWhileCollecting) {
  // Headroom exactly the delay (within 1e-9): playback starts at once.
  auto s = timeline.observeLatestSample(State::initial(0), 1.0, 5.0, 5.0);
  EXPECT_EQ(s.phase(), Phase::playing);
  EXPECT_EQ(s.displayEndT(), 4.75);
  EXPECT_EQ(s.lastFrameTimestampSecs(), 1.0);
  EXPECT_EQ(s.epochDelaySecs(), 0.25);

  // The display end never moves back: a candidate behind it leaves no headroom.
  auto behind = timeline.observeLatestSample(State::initial(4.9), 1.0, 5.0, 5.0);
  EXPECT_EQ(behind.phase(), Phase::buffering);
  EXPECT_EQ(behind.displayEndT(), 4.9);

  // Drawable data lags the sample: the drawable end decides.
  auto lagging = timeline.observeLatestSample(State::initial(0), 1.0, 5.0, 0.1);
  EXPECT_EQ(lagging.phase(), Phase::buffering);
  EXPECT_EQ(lagging.latestDrawableT(), 0.1);
}

TEST(RealtimeChartTimeline, FirstSampleWhileNotCollecting) {
  // When not collecting, the first sample starts a drain from 4.75 rather than buffering. A
  // display end of 6 that is already past the sample 5 leaves nothing to drain, so the state is
  // idle and the end stays at 6.
  const auto stopped = timeline.setCollecting(false, State::initial(0));
  auto s = timeline.observeLatestSample(stopped, 1.0, 5.0, std::nullopt);
  EXPECT_EQ(s.phase(), Phase::draining);
  EXPECT_EQ(s.displayEndT(), 4.75);
  auto none = timeline.observeLatestSample(timeline.setCollecting(false, State::initial(6)), 1.0, 5.0, 5.0);
  EXPECT_EQ(none.phase(), Phase::idle);
  EXPECT_EQ(none.displayEndT(), 6);
}

TEST(RealtimeChartTimeline, IgnoredSamplesAndDrawables) {
  const auto s = playing(10, 10.5, 1.0);
  // Sample times that are not later than the latest one (10.5), or that are negative, NaN or
  // infinite, are ignored. In those cases the frame time is not recorded either.
  for (double t : {10.5, 10.0, -1.0, kNaN, kInf}) {
    SCOPED_TRACE(t);
    const auto next = timeline.observeLatestSample(s, 2.0, t, t);
    EXPECT_EQ(next.latestSampleT(), 10.5);
    EXPECT_EQ(next.lastFrameTimestampSecs(), 1.0);
  }
  // No sample yet: unchanged.
  EXPECT_TRUE(std::isnan(timeline.observeLatestDrawable(State::initial(0), 1, 3).latestDrawableT()));
  EXPECT_EQ(timeline.observeLatestDrawable(s, 2, 10.2).latestDrawableT(), 10.5);  // never back
  EXPECT_EQ(timeline.observeLatestDrawable(s, 2, kNaN).latestDrawableT(), 10.5);
}

TEST(RealtimeChartTimeline, LaterSamplesKeepTheDrawableEndFromMovingBack) {
  const auto s = playing(10, 10.5, 1.0);
  // A newer sample is taken in, but a drawable time of 10.2, behind 10.5, or an unknown one, keeps
  // the drawable end at 10.5.
  const auto next = timeline.observeLatestSample(s, 2.0, 11.0, 10.2);
  EXPECT_EQ(next.latestSampleT(), 11.0);
  EXPECT_EQ(next.latestDrawableT(), 10.5);
  const auto unknown = timeline.observeLatestSample(s, 2.0, 11.0, kNaN);
  EXPECT_EQ(unknown.latestDrawableT(), 10.5);
  EXPECT_EQ(unknown.phase(), Phase::playing);
}

TEST(RealtimeChartTimeline, IdleNotCollectingStartsDrainingWhenDataArrivesAhead) {
  // An idle, non-collecting state starts draining as soon as a sample (6 > 5) or a drawable time
  // (5.5 > 5) moves ahead of the display end. A frame time of −1 is not used.
  const State idle(5.0, 5.0, 5.0, 1.0, 0.25, Phase::idle, false);
  const auto bySample = timeline.observeLatestSample(idle, 2.0, 6.0, std::nullopt);
  EXPECT_EQ(bySample.phase(), Phase::draining);
  EXPECT_EQ(bySample.lastFrameTimestampSecs(), 2.0);
  const State idleLag(6.0, 5.0, 5.0, 1.0, 0.25, Phase::idle, false);
  const auto byDrawable = timeline.observeLatestDrawable(idleLag, -1.0, 5.5);
  EXPECT_EQ(byDrawable.phase(), Phase::draining);
  EXPECT_EQ(byDrawable.lastFrameTimestampSecs(), 1.0);  // unusable frame time: the previous one
  // Collecting: the drawable moves on but the phase stays.
  const State idleCollecting(6.0, 5.0, 5.0, 1.0, 0.25, Phase::idle, true);
  EXPECT_EQ(timeline.observeLatestDrawable(idleCollecting, 2.0, 5.5).phase(), Phase::idle);
}

TEST(RealtimeChartTimeline, SetCollecting) {
  struct Case {
    State from;
    bool collecting;
    Phase expected;
  };
  // The cases cover both directions. Resuming with no data ahead rebuffers. Stopping with 0.5 s
  // ahead drains, and stopping with nothing ahead idles. Setting the current value again leaves
  // the phase as it was.
  const Case cases[] = {
      {State::initial(0).copyWith({.collecting = false}), true, Phase::idle},  // no sample yet
      {State(3, 3, 3, 1, 0.25, Phase::idle, false), true, Phase::rebuffering},
      {playing(10, 10.5, 1), false, Phase::draining},
      {playing(10.5, 10.5, 1), false, Phase::idle},
      {playing(10, 10.5, 1), true, Phase::playing},  // unchanged value: same state
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.toString());
    const auto next = timeline.setCollecting(c.collecting, c.from);
    EXPECT_EQ(next.phase(), c.expected);
    EXPECT_EQ(next.collecting(), c.collecting);
  }
}

TEST(RealtimeChartTimeline, AdvanceWhilePlaying) {
  struct Case {
    const char* name;
    State from;
    double now;
    double displayEnd;
    Phase phase;
  };
  // The display end moves by the frame time that has passed: 1.016 − 1.0 adds 0.016. It is capped
  // at the drawable end 10.5, where the state rebuffers if collecting and goes idle if not. With a
  // drawable end of 35, the display end is pulled up to 25 first.
  const Case cases[] = {
      {"one frame", playing(10, 10.5, 1.0), 1.016, 10.016, Phase::playing},
      {"catches up while collecting", playing(10, 10.5, 1.0), 1.6, 10.5, Phase::rebuffering},
      {"catches up after acquisition", playing(10, 10.5, 1.0, false), 1.6, 10.5, Phase::idle},
      {"lag limit", playing(10, 35, 1.0), 1.016, 25, Phase::playing},
      {"nothing ahead", playing(10.5, 10.5, 1.0), 1.016, 10.5, Phase::rebuffering},
      {"draining plays out", playing(10, 10.5, 1.0, false).copyWith({.phase = Phase::draining}), 1.1, 10.1,
       Phase::draining},
      {"draining ends", playing(10, 10.5, 1.0, false).copyWith({.phase = Phase::draining}), 2.0, 10.5, Phase::idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto next = timeline.advance(c.from, c.now);
    EXPECT_NEAR(next.displayEndT(), c.displayEnd, 1e-12);
    EXPECT_EQ(next.phase(), c.phase);
    EXPECT_EQ(next.lastFrameTimestampSecs(), c.now);
  }
}

TEST(RealtimeChartTimeline, AdvanceIgnoresUnusableFrameTimes) {
  const auto s = playing(10, 10.5, 1.0);
  // Frame times that are not later than the last one (1.0 and 0.5), or that are negative, infinite
  // or NaN, change nothing, including the stored frame time.
  for (double now : {1.0, 0.5, -1.0, kInf, kNaN}) {
    SCOPED_TRACE(now);
    const auto next = timeline.advance(s, now);
    EXPECT_EQ(next.displayEndT(), 10);
    EXPECT_EQ(next.lastFrameTimestampSecs(), 1.0);
  }
  // Without any sample nothing moves.
  EXPECT_TRUE(std::isnan(timeline.advance(State::initial(0), 1.0).lastFrameTimestampSecs()));
}

TEST(RealtimeChartTimeline, BufferingAndRebufferingResume) {
  // Buffering: needs the full delay of headroom before the candidate end.
  const State buffering(5.0, 5.0, 4.9, 1.0, 0.25, Phase::buffering, true);
  EXPECT_EQ(timeline.advance(buffering, 1.1).phase(), Phase::buffering);
  const auto more = timeline.observeLatestSample(buffering, 1.2, 5.2, std::nullopt);
  const auto started = timeline.advance(more, 1.3);
  EXPECT_EQ(started.phase(), Phase::playing);
  EXPECT_NEAR(started.displayEndT(), 4.95, 1e-12);

  // Rebuffering: resumes at the display end once 0.135 s are ahead.
  const State rebuffering(10.1, 10.1, 10.0, 1.0, 0.25, Phase::rebuffering, true);
  EXPECT_EQ(timeline.advance(rebuffering, 1.1).phase(), Phase::rebuffering);
  const State enough(10.135, 10.135, 10.0, 1.0, 0.25, Phase::rebuffering, true);
  const auto resumed = timeline.advance(enough, 1.1);
  EXPECT_EQ(resumed.phase(), Phase::playing);
  EXPECT_EQ(resumed.displayEndT(), 10.0);

  // Not collecting any more: drain what is ahead, else idle.
  EXPECT_EQ(timeline.advance(rebuffering.copyWith({.collecting = false}), 1.1).phase(), Phase::draining);
  EXPECT_EQ(timeline.advance(buffering.copyWith({.displayEndT = 5.0, .collecting = false}), 1.1).phase(), Phase::idle);
}

TEST(RealtimeChartTimeline, FirstAdvanceWithoutFrameTimeTriesToStart) {
  // No frame time has been recorded yet. The first advance records 2.0 and then tries to start:
  // the candidate 4.75 has a full 0.25 s of headroom, so playback begins.
  const State s(5.0, 5.0, 4.75, kNaN, 0.25, Phase::buffering, true);
  const auto next = timeline.advance(s, 2.0);
  EXPECT_EQ(next.phase(), Phase::playing);
  EXPECT_EQ(next.lastFrameTimestampSecs(), 2.0);
}

// Stopping acquisition with data ahead drains to the drawable end and then idles.
TEST(RealtimeChartTimeline, StopDrainsThenIdles) {
  auto s = playing(10, 10.5, 1.0);
  s = timeline.setCollecting(false, s);
  ASSERT_EQ(s.phase(), Phase::draining);
  double now = 1.0;
  int frames = 0;
  // Half a second of data at 1/60 s per frame takes about 30 frames. The ±1 allows for the summed
  // floating-point frame times, and the 100-frame limit ends the loop even if draining never
  // stops.
  while (s.phase() == Phase::draining && frames < 100) {
    now += 1.0 / 60;
    s = timeline.advance(s, now);
    ++frames;
  }
  EXPECT_EQ(s.phase(), Phase::idle);
  EXPECT_EQ(s.displayEndT(), 10.5);
  EXPECT_NEAR(frames, 30, 1);
}

}  // namespace
}  // namespace corvantis::chart
