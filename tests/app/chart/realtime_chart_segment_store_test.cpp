/*
 * Exercises the segment store, which queues strip build requests, starts them one at a time from a
 * microtask, checks each finished frame against the key it was asked for, and keeps accepted
 * frames within segment and byte budgets. A fake rasteriser holds every build open until the test
 * finishes or fails it, in any order, and may outlive the store. Every fake frame reports to a
 * shared ledger, and teardown finishes leftover builds, so each test also checks that every frame
 * made is disposed exactly once. Tests run the manual loop after each ensure or completion because
 * launches and results arrive through queued tasks.
 */
#include "app/chart/realtime_chart_segment_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/async/event_loop.hpp"
#include "tests/app/chart/counted_strip_frame.hpp"

namespace corvantis::chart {
namespace {

using async::Completer;
using async::Future;

using Ledger = testing::StripLedger;

// A counted frame drawn at 100 px/s.
class FakeFrame final : public testing::CountedStripFrame {
 public:
  // Pixels per second are fixed at 100; the byte size is whatever the rasteriser passes, so the
  // store's byte total can be checked as held count times bytesPerFrame.
  FakeFrame(std::shared_ptr<Ledger> ledger, double startT, double endT, RealtimeChartLogicalSize size, double dpr,
            std::int64_t bytes)
      : CountedStripFrame(std::move(ledger), startT, endT, size, 100, dpr, bytes) {}
};

// A rasteriser whose builds finish when the test says so, in any order; it may outlive the store.
class FakeRasteriser : public std::enable_shared_from_this<FakeRasteriser> {
 public:
  // A build the store launched and the test has not yet answered; the completer's future is what
  // the store is waiting on.
  struct Pending {
    RealtimeChartStripRequest request;
    Completer<RealtimeChartStripFramePtr> completer;
  };
  // Shared with every frame this rasteriser makes, so the counts can still be read after the store
  // and the frames are gone.
  std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
  std::vector<Pending> pending;
  // 100 x 50 logical pixels at ratio 2 is 200 x 100 device pixels, times 4 bytes, so 80,000 bytes
  // per frame.
  std::int64_t bytesPerFrame = 100 * 50 * 4 * 4;
  // When set, the build callable throws straight away instead of returning a future, which tests a
  // failure at launch rather than in the result.
  bool throwOnBuild = false;

  // The callable holds a shared pointer to the rasteriser, so pending builds stay answerable for
  // as long as the store keeps the callable, and also after the store is gone.
  RealtimeChartStripBuild build() {
    return [self = shared_from_this()](const RealtimeChartStripRequest& r) {
      if (self->throwOnBuild) throw std::runtime_error("raster failed at once");
      self->pending.push_back({r, {}});
      return self->pending.back().completer.future();
    };
  }
  // Finishes build i with a frame for its key (or for other times/size).
  void finish(std::size_t i, std::optional<std::pair<double, double>> range = std::nullopt,
              std::optional<RealtimeChartLogicalSize> size = std::nullopt) {
    // The entry is moved out and erased before completing, so pending no longer lists it whatever
    // the completion goes on to do.
    auto p = std::move(pending.at(i));
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    const auto& k = p.request.key;
    // Without an override the frame spans the key's own range in seconds, e.g. key(0, 1'000'000)
    // gives 0..1.
    const auto [s, e] = range.value_or(std::pair{k.startMicros / 1e6, k.endMicros / 1e6});
    p.completer.complete(std::make_shared<FakeFrame>(ledger, s, e, size.value_or(k.logicalSize), k.devicePixelRatio,
                                                     bytesPerFrame));
  }
  // No frame is made on failure, so the ledger is unchanged and only the store's error callback
  // can observe it.
  void fail(std::size_t i) {
    auto p = std::move(pending.at(i));
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    p.completer.completeError(std::make_exception_ptr(std::runtime_error("raster failed")));
  }
};

// Field order is generation, start, end, geometry revision, series revision, style revision,
// device pixel ratio, logical size; the other revisions stay 0, so only generation, series
// revision or range tell two keys apart.
RealtimeChartStripKey key(std::int64_t startMicros, std::int64_t endMicros, std::int64_t generation = 0,
                          std::int64_t seriesRevision = 0) {
  return {generation, startMicros, endMicros, 0, seriesRevision, 0, 2.0, {100, 50}};
}

class SegmentStoreTest : public ::testing::Test {
 protected:
  // The first constructor argument is null; the error callback and the change callback only count
  // calls, and tests compare those counts.
  void SetUp() override {
    store = std::make_unique<RealtimeChartSegmentStore>(
        nullptr, [this](std::exception_ptr) { ++errors; }, [this] { ++changes; });
  }
  void TearDown() override {
    // The store goes first so that the results finished below arrive with no store to take them,
    // which is the case the ledger check must cover.
    store.reset();
    // Whatever is still being rasterised arrives after the store is gone and must be released too.
    while (!raster->pending.empty()) raster->finish(0);
    loop.runUntilIdle();
    // Equal created and disposed counts with no double dispose mean every frame was released
    // exactly once, whether it was held, refused or arrived late.
    EXPECT_EQ(raster->ledger->created, raster->ledger->disposed);
    EXPECT_EQ(raster->ledger->doubleDisposed, 0);
  }
  // Requests a strip for the slot of its start and lets it finish.
  void install(std::int64_t startMicros, std::int64_t endMicros, std::int64_t generation = 0,
               std::int64_t seriesRevision = 0) {
    // Only valid when nothing else is running or queued, since it expects exactly one pending
    // build and finishes index 0.
    store->ensure(raster->build(), startMicros, key(startMicros, endMicros, generation, seriesRevision));
    loop.runUntilIdle();
    ASSERT_EQ(raster->pending.size(), 1u);
    raster->finish(0);
    loop.runUntilIdle();
  }
  // Ranges in the order of the store's frame list, for comparing the held set in one assertion.
  std::vector<std::pair<double, double>> frameRanges() {
    std::vector<std::pair<double, double>> out;
    for (const auto& f : *store->frames()) out.emplace_back(f->startT(), f->endT());
    return out;
  }

  async::ManualLoop loop;
  std::shared_ptr<FakeRasteriser> raster = std::make_shared<FakeRasteriser>();
  std::unique_ptr<RealtimeChartSegmentStore> store;
  int errors = 0;
  int changes = 0;
};

// The first ensure is marked as running before its microtask launches the build, so the second is
// queued. The 12 ms advanced between launch and finish becomes the recorded build duration, and
// each install raises the version and gets the next install order.
TEST_F(SegmentStoreTest, BuildsOneAtATimeAndInstalls) {
  store->ensure(raster->build(), 0, key(0, 1'000'000));
  store->ensure(raster->build(), 1'000'000, key(1'000'000, 2'000'000));
  EXPECT_TRUE(raster->pending.empty());  // builds start from a microtask
  EXPECT_EQ(store->runningRequest()->slot, 0);
  EXPECT_EQ(store->queuedRequests().size(), 1u);
  loop.runUntilIdle();
  ASSERT_EQ(raster->pending.size(), 1u);
  EXPECT_EQ(raster->pending[0].request.slot, 0);
  loop.advanceClock(std::chrono::milliseconds(12));
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store->lastBuildDuration(), std::chrono::milliseconds(12));
  EXPECT_EQ(store->keyAt(0), key(0, 1'000'000));
  EXPECT_FALSE(store->keyAt(1'000'000));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(store->version(), 1);
  ASSERT_EQ(raster->pending.size(), 1u);  // the next one started
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(frameRanges(), (std::vector<std::pair<double, double>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(store->bytes(), 2 * raster->bytesPerFrame);
  EXPECT_EQ((*store->frames())[1]->installOrder(), 2);
}

// Only slots 5 and 6 add requests; repeating a key that is installed, running or queued adds none.
TEST_F(SegmentStoreTest, EnsureIgnoresKeysAlreadyInstalledRunningOrQueued) {
  install(0, 1'000'000);
  const auto count = store->requestCount();
  store->ensure(raster->build(), 0, key(0, 1'000'000));  // installed
  store->ensure(raster->build(), 5, key(5'000'000, 6'000'000));
  store->ensure(raster->build(), 6, key(6'000'000, 7'000'000));
  loop.runUntilIdle();  // slot 5 runs, slot 6 queued
  store->ensure(raster->build(), 6, key(6'000'000, 7'000'000));
  store->ensure(raster->build(), 5, key(5'000'000, 6'000'000));
  EXPECT_EQ(store->requestCount(), count + 2);
  // A new key for the slot being built waits until that build is done.
  store->ensure(raster->build(), 5, key(5'000'000, 6'000'000, 1));
  EXPECT_EQ(store->requestCount(), count + 2);
  EXPECT_EQ(store->queuedRequests().size(), 1u);
  // A new key for a queued slot replaces its task.
  store->ensure(raster->build(), 6, key(6'000'000, 7'000'000, 1));
  ASSERT_EQ(store->queuedRequests().size(), 1u);
  EXPECT_EQ(store->queuedRequests()[0].key.generation, 1);
}

// The running build for slot 100 does not count toward the eight. The queue is kept by slot,
// highest first, so when full a request with a lower slot than all queued ones is dropped, and a
// higher one pushes out the lowest.
TEST_F(SegmentStoreTest, QueueHoldsEightNewestFirst) {
  store->ensure(raster->build(), 100, key(100'000'000, 101'000'000));
  loop.runUntilIdle();  // running: does not count
  for (std::int64_t s : {3, 7, 1, 5, 2, 8, 4, 6}) store->ensure(raster->build(), s, key(s * 1'000'000, s * 1'000'000 + 1));
  EXPECT_EQ(store->queuedRequests().size(), 8u);
  store->ensure(raster->build(), 0, key(0, 1));  // the earliest start: dropped at once
  std::vector<std::int64_t> slots;
  for (const auto& r : store->queuedRequests()) slots.push_back(r.slot);
  EXPECT_EQ(slots, (std::vector<std::int64_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  store->ensure(raster->build(), 9, key(9'000'000, 9'000'001));  // pushes out slot 1
  EXPECT_EQ(store->queuedRequests().front().slot, 9);
  EXPECT_EQ(store->queuedRequests().back().slot, 2);
}

// Retiring requests while generation 1 is being built makes its frame stale: it is disposed on
// arrival, slot 0 keeps its generation 0 strip, and no change is reported beyond the first
// install.
TEST_F(SegmentStoreTest, StaleNamespaceFramesAreDisposedAndTheSlotKeepsItsStrip) {
  install(0, 1'000'000);
  store->ensure(raster->build(), 0, key(0, 1'000'000, 1));
  loop.runUntilIdle();
  store->retireRequests();
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store->keyAt(0), key(0, 1'000'000));
  EXPECT_EQ(raster->ledger->disposed, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(store->runningRequest());
}

// Each variant uses its own generation: an end 1 ms short and a height one pixel off are refused
// and disposed, while an offset of half a nanosecond is within tolerance and installs generation
// 2.
TEST_F(SegmentStoreTest, FramesThatDoNotMatchTheirKeyAreRefused) {
  for (int variant = 0; variant < 3; ++variant) {
    store->ensure(raster->build(), 0, key(0, 1'000'000, variant));
    loop.runUntilIdle();
    if (variant == 0) raster->finish(0, std::pair{0.0, 0.999});
    if (variant == 1) raster->finish(0, std::nullopt, RealtimeChartLogicalSize{100, 51});
    if (variant == 2) raster->finish(0, std::pair{0.0000000005, 1.0000000005});  // within 1e-9 s
    loop.runUntilIdle();
  }
  EXPECT_EQ(store->heldCount(), 1u);
  EXPECT_EQ(store->keyAt(0), key(0, 1'000'000, 2));
  EXPECT_EQ(raster->ledger->disposed, 2);
}

// A failed build is reported once and leaves the slot's old strip in place, then the queue starts
// the next build. With throwOnBuild set, the slot 1 result still installs, but launching slot 2
// throws, which is reported too and leaves nothing running.
TEST_F(SegmentStoreTest, FailuresAreReportedAndTheQueueGoesOn) {
  install(0, 1'000'000);
  store->ensure(raster->build(), 0, key(0, 1'000'000, 1));
  store->ensure(raster->build(), 1, key(1'000'000, 2'000'000));
  loop.runUntilIdle();
  raster->fail(0);
  loop.runUntilIdle();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(store->keyAt(0), key(0, 1'000'000));
  ASSERT_EQ(raster->pending.size(), 1u);  // the next build started
  raster->throwOnBuild = true;
  raster->finish(0);
  store->ensure(raster->build(), 2, key(2'000'000, 3'000'000));
  loop.runUntilIdle();
  EXPECT_EQ(errors, 2);
  EXPECT_FALSE(store->runningRequest());
  EXPECT_EQ(store->heldCount(), 2u);
}

TEST_F(SegmentStoreTest, PartlyCoveredStripIsSupersededUntilHidden) {
  install(0, 2'000'000);
  // Same slot, same generation and revisions, covering only 0..1 s: the old strip still shows 1..2 s.
  store->ensure(raster->build(), 0, key(0, 1'000'000));
  loop.runUntilIdle();
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store->supersededCount(), 1u);
  EXPECT_EQ(store->bytes(), 2 * raster->bytesPerFrame);
  const auto composite = RealtimeChartSegmentComposite(*store->frames(), 100);
  ASSERT_EQ(composite.segments().size(), 2u);
  EXPECT_EQ(composite.segments()[0].endT, 1);
  EXPECT_EQ(composite.segments()[1].startT, 1);
  EXPECT_EQ(composite.segments()[1].frame->endT(), 2);
  // A newer strip over 1..2 s hides the old one completely: released at once.
  install(1'000'000, 2'000'000);
  EXPECT_EQ(store->supersededCount(), 0u);
  EXPECT_EQ(store->heldCount(), 2u);
  EXPECT_EQ(raster->ledger->disposed, 1);
  EXPECT_EQ(store->bytes(), 2 * raster->bytesPerFrame);
}

// A different generation releases the old frame at once even though the new one covers only half
// its range.
TEST_F(SegmentStoreTest, NewGenerationOrCoveringStripReleasesTheOld) {
  install(0, 2'000'000);
  store->ensure(raster->build(), 0, key(0, 1'000'000, 1));  // new generation
  loop.runUntilIdle();
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store->supersededCount(), 0u);
  EXPECT_EQ(raster->ledger->disposed, 1);
}

// With equal install orders the later frame in the list takes the overlap 1..2. A disposed frame
// is left out, so the first frame alone keeps its full 0..2.
TEST(PartitionOwnedSegments, LaterInstallWinsTheOverlap) {
  auto ledger = std::make_shared<Ledger>();
  auto a = std::make_shared<FakeFrame>(ledger, 0, 2, RealtimeChartLogicalSize{1, 1}, 1, 4);
  auto b = std::make_shared<FakeFrame>(ledger, 1, 3, RealtimeChartLogicalSize{1, 1}, 1, 4);
  // Install orders are set by the store; equal orders let the later frame in the list win.
  const auto pieces = partitionOwnedSegments({a, b});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].frame, a);
  EXPECT_EQ(pieces[0].endT, 1);
  EXPECT_EQ(pieces[1].frame, b);
  EXPECT_EQ(pieces[1].startT, 1);
  EXPECT_EQ(pieces[1].endT, 3);
  b->dispose();
  const auto alone = partitionOwnedSegments({a, b});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].endT, 2);
  a->dispose();
}

// The frame installed second wins 1..2 s although it starts earlier; the first keeps only 2..3,
// and the composite's origin is the earliest start.
TEST_F(SegmentStoreTest, OverlapBelongsToTheStripInstalledLater) {
  install(1'000'000, 3'000'000);
  install(0, 2'000'000);
  const RealtimeChartSegmentComposite composite(*store->frames(), 100);
  ASSERT_EQ(composite.segments().size(), 2u);
  EXPECT_EQ(composite.segments()[0].frame->startT(), 0);
  EXPECT_EQ(composite.segments()[0].endT, 2);
  EXPECT_EQ(composite.segments()[1].startT, 2);
  EXPECT_EQ(composite.originT(), 0);
}

// Coverage runs from the given time to the end of the gapless run of strips; a time outside every
// strip or NaN gives no value. After invalidating, the gap from 1 s to 1.5 s stops the run at 1 s.
TEST_F(SegmentStoreTest, ContiguousCoverage) {
  install(0, 1'000'000);
  install(1'000'000, 2'000'000);
  EXPECT_EQ(store->contiguousCoverageEnd(0.5), 2.0);
  EXPECT_FALSE(store->contiguousCoverageEnd(2.5));
  EXPECT_FALSE(store->contiguousCoverageEnd(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(store->coversRange(0.2, 2.0));
  EXPECT_FALSE(store->coversRange(0.2, 2.1));
  store->invalidateNamespace();
  install(0, 1'000'000);
  install(1'500'000, 2'000'000);
  EXPECT_EQ(store->contiguousCoverageEnd(0.5), 1.0);
  EXPECT_FALSE(store->contiguousCoverageEnd(1.2));
}

// With no keep-after time the two earliest of 50 strips go. evictBefore(10) drops the strips
// starting at 2..9, leaving 40, and raises the version once. The next ten strips all end after 10
// s, so the count reaches 50 and only evictBefore(12) brings it back to 48.
TEST_F(SegmentStoreTest, EvictBeforeAndTheStripBudget) {
  for (int i = 0; i < 50; ++i) install(i * 1'000'000, (i + 1) * 1'000'000);
  // No keep-after time yet: the earliest strips go to hold 48.
  EXPECT_EQ(store->heldCount(), 48u);
  EXPECT_EQ(store->frames()->front()->startT(), 2);
  const auto version = store->version();
  store->evictBefore(10);
  EXPECT_EQ(store->frames()->front()->startT(), 10);
  EXPECT_EQ(store->heldCount(), 40u);
  EXPECT_EQ(store->version(), version + 1);
  // Strips that end after the keep-after time are never evicted for the budget.
  for (int i = 50; i < 60; ++i) install(i * 1'000'000, (i + 1) * 1'000'000);
  EXPECT_EQ(store->heldCount(), 50u);
  store->evictBefore(12);
  EXPECT_EQ(store->heldCount(), 48u);
}

// At 20 MiB a frame, three fit the byte bound and a fourth does not, so the earliest two are
// evicted and the held strips start at 2 s.
TEST_F(SegmentStoreTest, ByteBudget) {
  raster->bytesPerFrame = 20 * 1024 * 1024;
  for (int i = 0; i < 5; ++i) install(i * 1'000'000, (i + 1) * 1'000'000);
  EXPECT_EQ(store->heldCount(), 3u);
  EXPECT_LE(store->bytes(), RealtimeChartSegmentStore::kMaxBytes);
  EXPECT_EQ(store->frames()->front()->startT(), 2);
}

// Visible strips (all end after the keep-after time) that would pass the budget: the held bytes never do.
TEST_F(SegmentStoreTest, HeldBytesNeverPassTheBudgetAndTheStripsNearestTheWindowStartStay) {
  // A keep-after time of 0 makes every strip count as visible, so none can be evicted to make
  // room.
  raster->bytesPerFrame = 20 * 1024 * 1024;
  store->evictBefore(0);
  for (int i = 5; i < 8; ++i) install(i * 1'000'000, (i + 1) * 1'000'000);
  EXPECT_EQ(store->heldCount(), 3u);
  // A later strip does not fit: refused, and not built again while nothing is released.
  install(9'000'000, 10'000'000);
  EXPECT_EQ(store->heldCount(), 3u);
  EXPECT_EQ(store->refusedCount(), 1);
  EXPECT_LE(store->bytes(), RealtimeChartSegmentStore::kMaxBytes);
  const auto requests = store->requestCount();
  store->ensure(raster->build(), 9'000'000, key(9'000'000, 10'000'000));
  EXPECT_EQ(store->requestCount(), requests);
  // An earlier one takes the place of the latest.
  install(4'000'000, 5'000'000);
  EXPECT_EQ(frameRanges(), (std::vector<std::pair<double, double>>{{4, 5}, {5, 6}, {6, 7}}));
  EXPECT_LE(store->bytes(), RealtimeChartSegmentStore::kMaxBytes);
  EXPECT_EQ(store->refusedCount(), 1);
  // A release lets the refused key be asked for again.
  store->ensure(raster->build(), 9'000'000, key(9'000'000, 10'000'000));
  EXPECT_EQ(store->requestCount(), requests + 2);
}

// The failed attempt takes 7 ms and gets no record; the successful one is timed from its own
// launch, 5 ms, and gets sequence 1. Eviction keeps the record, and only the next install raises
// the sequence to 2.
TEST_F(SegmentStoreTest, EachInstalledBuildHasItsOwnSequenceNumber) {
  EXPECT_FALSE(store->lastSuccessfulBuild());
  loop.advanceClock(std::chrono::milliseconds(1));
  store->ensure(raster->build(), 0, key(0, 1'000'000));
  loop.runUntilIdle();
  loop.advanceClock(std::chrono::milliseconds(7));
  raster->fail(0);
  loop.runUntilIdle();
  EXPECT_FALSE(store->lastSuccessfulBuild());  // a failure is no success
  store->ensure(raster->build(), 0, key(0, 1'000'000));
  loop.runUntilIdle();
  loop.advanceClock(std::chrono::milliseconds(5));
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store->lastSuccessfulBuild(), (RealtimeChartStripBuildRecord{1, std::chrono::milliseconds(5)}));
  store->evictBefore(5);
  EXPECT_EQ(store->lastSuccessfulBuild()->sequence, 1);
  install(5'000'000, 6'000'000);
  EXPECT_EQ(store->lastSuccessfulBuild()->sequence, 2);
}

// Invalidation drops held frames and queued requests with one change notice; the build already
// running finishes but its frame is refused. Disposing twice is allowed, sends no notice, and
// later ensures start nothing.
TEST_F(SegmentStoreTest, InvalidateAndDispose) {
  install(0, 1'000'000);
  install(1'000'000, 2'000'000);
  store->ensure(raster->build(), 2, key(2'000'000, 3'000'000));
  store->ensure(raster->build(), 3, key(3'000'000, 4'000'000));
  loop.runUntilIdle();
  const auto before = changes;
  store->invalidateNamespace();
  EXPECT_EQ(store->heldCount(), 0u);
  EXPECT_EQ(store->bytes(), 0);
  EXPECT_TRUE(store->queuedRequests().empty());
  EXPECT_EQ(changes, before + 1);
  raster->finish(0);  // the running build's frame is refused
  loop.runUntilIdle();
  EXPECT_EQ(store->heldCount(), 0u);
  install(5'000'000, 6'000'000);
  store->dispose();
  store->dispose();
  EXPECT_TRUE(store->isDisposed());
  EXPECT_EQ(changes, before + 2);  // no notice from dispose
  store->ensure(raster->build(), 7, key(7'000'000, 8'000'000));
  loop.runUntilIdle();
  EXPECT_TRUE(raster->pending.empty());
}

// Builds finish out of order, some fail, and the rasteriser outlives the store: every frame made is
// released exactly once and no notice reaches the owner after it let go.
TEST_F(SegmentStoreTest, OutOfOrderFailuresAndARasteriserThatOutlivesTheStore) {
  // Each frame evicts strips older than twenty slots, asks for the twenty newest slots newest
  // first, and switches generation every 50 frames so keys keep turning over. One build is
  // answered per frame: the oldest on every third round, otherwise the newest, failing when round
  // % 7 is 3. At most one pending build shows the store never runs two at once.
  std::vector<RealtimeChartStripBuild> builds;
  int round = 0;
  for (int frame = 0; frame < 200; ++frame) {
    const std::int64_t newest = 10 + frame / 4;
    store->evictBefore(static_cast<double>(newest - 20));
    for (std::int64_t s = newest; s > newest - 20; --s) {
      store->ensure(raster->build(), s, key(s * 1'000'000, (s + 1) * 1'000'000, frame / 50));
    }
    loop.runUntilIdle();
    // The rasteriser answers its oldest, newest or a failing build.
    if (!raster->pending.empty()) {
      const auto i = (round % 3 == 0) ? 0 : raster->pending.size() - 1;
      if (round % 7 == 3) {
        raster->fail(i);
      } else {
        raster->finish(i);
      }
      ++round;
    }
    loop.runUntilIdle();
    EXPECT_LE(store->heldCount(), RealtimeChartSegmentStore::kMaxSegments);
    EXPECT_LE(store->queuedRequests().size(), RealtimeChartSegmentStore::kMaxQueuedTasks);
    EXPECT_LE(raster->pending.size(), 1u);
    EXPECT_EQ(store->bytes(), static_cast<std::int64_t>(store->heldCount()) * raster->bytesPerFrame);
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(raster->ledger->created, 100);
  // A build still running when the store goes.
  store->ensure(raster->build(), 1000, key(1'000'000'000, 1'001'000'000));
  loop.runUntilIdle();
  const int changesBefore = changes, errorsBefore = errors;
  store.reset();
  while (!raster->pending.empty()) raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(changes, changesBefore);
  EXPECT_EQ(errors, errorsBefore);
}

// The owner may drop the store from inside its change notice.
TEST_F(SegmentStoreTest, OwnerDropsTheStoreInsideItsNotice) {
  // The change notice destroys the store, so the first install's notice runs while the store is
  // still inside its own call; the test checks that this is survived and the store is gone.
  store = std::make_unique<RealtimeChartSegmentStore>(nullptr, nullptr, [this] { store.reset(); });
  store->ensure(raster->build(), 0, key(0, 1'000'000));
  store->ensure(raster->build(), 1, key(1'000'000, 2'000'000));
  loop.runUntilIdle();
  raster->finish(0);
  loop.runUntilIdle();
  EXPECT_EQ(store, nullptr);
}

// The text form lists every key field in order; keys differing only in end hash differently here.
// covers accepts ends 1e-10 s past the frame, rejects ranges reaching outside, reversed ranges and
// NaN, and returns false once disposed; a second dispose is not counted again.
TEST(RealtimeChartStripKey, TextFormAndCovers) {
  EXPECT_EQ(key(0, 1'000'000, 3).toString(),
            "RealtimeChartStripKey(generation: 3, startMicros: 0, endMicros: 1000000, geometryRevision: 0, "
            "seriesRevision: 0, styleRevision: 0, devicePixelRatio: 2.0, logicalSize: Size(100.0, 50.0))");
  EXPECT_NE(std::hash<RealtimeChartStripKey>{}(key(0, 1)), std::hash<RealtimeChartStripKey>{}(key(0, 2)));
  auto ledger = std::make_shared<Ledger>();
  FakeFrame f(ledger, 1, 2, {1, 1}, 1, 4);
  EXPECT_TRUE(f.covers(1 - 1e-10, 2 + 1e-10));
  EXPECT_FALSE(f.covers(0.9, 2));
  EXPECT_FALSE(f.covers(1.5, 1.2));
  EXPECT_FALSE(f.covers(std::numeric_limits<double>::quiet_NaN(), 2));
  f.dispose();
  f.dispose();
  EXPECT_FALSE(f.covers(1.2, 1.5));
  EXPECT_EQ(ledger->disposed, 1);
}

}  // namespace
}  // namespace corvantis::chart
