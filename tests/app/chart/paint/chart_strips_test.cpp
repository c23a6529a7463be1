// The retained strips' Qt half: the raster worker and its failures, the renderer's split of the draw
// order, the strip geometry and painter, and the chart drawn from strips against the live layer alone.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/chart/paint/chart_strip_layer.hpp"
#include "app/chart/paint/chart_strip_renderer.hpp"
#include "app/chart/paint/qpainter_canvas.hpp"
#include "app/chart/paint/realtime_chart.hpp"
#include "app/chart/paint/recording_canvas.hpp"
#include "app/models/chart_time.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/core/failure.hpp"
#include "tests/app/chart/fake_chart_store_view.hpp"

namespace corvantis::chart::paint {
namespace {

// Tests the retained chart strips and how they meet the live layer. ChartStripRasterWorker turns a
// ChartStripPicture into a premultiplied image plus the rects it painted, on its own thread, and
// reports the result through an async::Future that only completes while the test runs the
// ManualLoop. renderRealtimeChartStrip builds a ChartStripFrame from captured inputs and keeps the
// position series as a vector picture beside the image. RealtimeChartSegmentStore holds one build
// at a time. paintRetainedStrips draws the stored frames onto a canvas. The last two tests compare
// whole RealtimeChart widgets drawn by the live layer alone and drawn with strips.
constexpr std::int64_t kFrameMicros = 16'667;

// A single antialiased red stroke, 2 wide, from (0,0) to (20,10) in logical units; at scale 2 it
// spans the whole 40 x 20 image.
std::shared_ptr<ChartStripPicture> diagonal() {
  auto picture = std::make_shared<ChartStripPicture>();
  picture->add({QPointF(0, 0), QPointF(20, 10)}, {QColor(255, 0, 0), 2, true});
  return picture;
}

// Counts every pixel with nonzero alpha, so it works on any transparent-filled image whatever the
// stroke colour.
int paintedPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  }
  return n;
}

// Runs the loop until the future has completed (results come from the worker thread).
template <class T>
void waitFor(async::ManualLoop& loop, const async::Future<T>& f) {
  // The first drain runs whatever the loop already holds. waitForPost then blocks until the worker
  // posts its result, and the next drain delivers it, until the future completes.
  loop.runUntilIdle();
  while (!f.isCompleted()) {
    loop.waitForPost();
    loop.runUntilIdle();
  }
}

TEST(ChartStripRasterWorker, PaintsAPremultipliedImageAtTheScale) {
  async::ManualLoop loop;
  ChartStripRasterWorker worker;
  // Size is in device pixels and 2.0 is the scale, so the 20 x 10 logical stroke fills the 40 x 20
  // image.
  auto image = worker.rasterize(diagonal(), QSize(40, 20), 2.0);
  waitFor(loop, image);
  const QImage result = image.get().image;
  const auto& occupied = image.get().occupied;
  EXPECT_EQ(result.size(), QSize(40, 20));
  ASSERT_FALSE(occupied.empty());
  // Every painted pixel must lie in one of the occupied rects, so a consumer can copy only those
  // rects and lose nothing.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (qAlpha(result.pixel(x, y)) == 0) continue;
      EXPECT_TRUE(std::any_of(occupied.begin(), occupied.end(), [&](const QRect& r) { return r.contains(x, y); }))
          << x << "," << y;
    }
  }
  EXPECT_EQ(result.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_GT(qRed(result.pixel(20, 10)), 200);                  // on the line, scaled by 2
  EXPECT_EQ(qAlpha(result.pixel(39, 0)), 0);                   // off it: transparent
  // Once the future has completed, the worker holds no build and has counted exactly one success.
  EXPECT_EQ(worker.inFlight(), 0u);
  EXPECT_EQ(worker.completedBuilds(), 1);
}

TEST(ChartStripRasterWorker, ANullImageAFailedBeginAndAThrowAreFailedBuildsAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    ChartStripRasterWorker::ImageFactory factory;
    const char* message;
  };
  // The null image, an Indexed8 image that QPainter cannot begin on, and a throwing factory must
  // each end as a failed future whose text contains the given phrase.
  const std::vector<Case> cases{
      {"null", [](QSize) { return QImage(); }, "no image of 40 x 20 pixels"},
      {"begin", [](QSize s) { return QImage(s, QImage::Format_Indexed8); }, "cannot paint on the chart strip"},
      {"throw", [](QSize) -> QImage { throw std::runtime_error("out of memory"); }, "out of memory"},
  };
  for (const auto& c : cases) {
    async::ManualLoop loop;
    int calls = 0;
    // The factory misbehaves only on its first call. Later calls return a good image, so the
    // second rasterize shows that one failure leaves the worker usable.
    ChartStripRasterWorker worker([&calls, f = c.factory](QSize s) {
      return calls++ == 0 ? f(s) : QImage(s, QImage::Format_ARGB32_Premultiplied);
    });
    auto failed = worker.rasterize(diagonal(), QSize(40, 20), 2.0);
    waitFor(loop, failed);
    ASSERT_TRUE(failed.hasError()) << c.name;
    // hasError has already been asserted, so get() is expected to throw here; the catch only
    // checks the message.
    try {
      failed.get();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    auto next = worker.rasterize(diagonal(), QSize(40, 20), 2.0);
    waitFor(loop, next);
    EXPECT_FALSE(next.hasError()) << c.name;
  }
}

TEST(ChartStripRasterWorker, GoingAwayCompletesWhatItTookAsCancelled) {
  async::ManualLoop loop;
  // The future must outlive the worker, so it is kept outside the scope that destroys the worker.
  std::optional<async::Future<ChartStripRaster>> pending;
  {
    ChartStripRasterWorker worker;
    // A large 8000 x 8000-scale job, taken just before the worker is destroyed at the end of the
    // scope.
    pending = worker.rasterize(diagonal(), QSize(4000, 2000), 4.0);
  }
  // The destructor has completed the taken job with an error. Running the loop delivers that
  // completion without any further posts.
  loop.runUntilIdle();
  ASSERT_TRUE(pending->isCompleted());
  EXPECT_TRUE(pending->hasError());
}

// A window of six series over 2 s at 100 Hz, as the planner would capture it.
struct RendererFixture : ::testing::Test {
  async::ManualLoop loop;
  RealtimeChartDataSource source;
  ChartStripRasterWorker worker;
  // Samples run from t = 0 to 2 s at 100 Hz, 201 rows in all. Smoothing is off so the strip draws
  // the raw values.
  RendererFixture() {
    source.setSmoothing(false);
    for (int i = 0; i <= 200; ++i) {
      const double t = i / 100.0;
      source.add({t, 2000 + 1000 * std::sin(t), 100 * t, 50, 40, 20 * t, 12});
    }
  }
  // Builds strip inputs holding only the listed series, in the listed order, since the renderer
  // takes its draw order from that order.
  std::shared_ptr<const RealtimeChartStripInputs> inputs(const std::vector<std::string>& keys) {
    FakeChartStoreView store;
    store.order = keys;
    auto series = chartSeriesList(store);
    // chartSeriesList returns every series the store knows about, so the unlisted ones are dropped
    // here.
    std::erase_if(series, [&](const auto& s) { return std::find(keys.begin(), keys.end(), s.key) == keys.end(); });
    auto snapshot = source.snapshotForFrame(RealtimeChartSeries::position, 0, 2, 133);
    return std::make_shared<const RealtimeChartStripInputs>(
        RealtimeChartStripInputs{std::move(snapshot), std::move(series), {}, 0.01, 133});
  }
  std::shared_ptr<ChartStripFrame> render(const std::vector<std::string>& keys) {
    // The key covers 1 s to 2 s at ratio 2 on a 133 x 200 logical strip, so the image is 266 x 400
    // device pixels.
    const RealtimeChartStripKey key{0, 1'000'000, 2'000'000, 0, 0, 0, 2.0, {133, 200}};
    auto f = renderRealtimeChartStrip(worker, key, inputs(keys));
    waitFor(loop, f);
    // The future's value is the generic frame pointer, so it is downcast to reach the image and
    // the position part.
    return std::dynamic_pointer_cast<ChartStripFrame>(f.get());
  }
};

// For each key order the test checks whether a position part exists, its picture-first flag, its
// stroke count and colour, whether the image is drawn, and the frame's byte size.
TEST_F(RendererFixture, PositionIsAVectorPictureOnTheSideOfTheDrawOrderItLiesIn) {
  const auto plain = render({"load", "speed"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->position());
  // 133 x 200 logical at ratio 2 gives this image size.
  EXPECT_EQ(plain->image().size(), QSize(266, 400));
  EXPECT_GT(paintedPixels(plain->image()), 100);

  const auto first = render({"position", "load", "speed"});
  ASSERT_TRUE(first->position());
  // Position is listed first, so its picture is drawn under the image.
  EXPECT_TRUE(first->position()->pictureFirst);
  EXPECT_TRUE(first->position()->hasImage);
  ASSERT_EQ(first->position()->picture.strokes().size(), 1u);
  EXPECT_EQ(first->position()->picture.strokes()[0].paint.color, QColor::fromRgba(0xFFFFFFFF));

  const auto last = render({"load", "speed", "position"});
  EXPECT_FALSE(last->position()->pictureFirst);
  EXPECT_EQ(last->position()->picture.strokes().size(), 1u);
  EXPECT_TRUE(last->drawsImage());

  // With position as the only series there is nothing to raster. The frame keeps a 1 x 1
  // placeholder and does not draw it.
  const auto alone = render({"position"});
  EXPECT_EQ(alone->image().size(), QSize(1, 1));
  EXPECT_FALSE(alone->drawsImage());
  // The 1 x 1 ARGB32 placeholder costs 4 bytes, and the rest of the size is the picture's own byte
  // size.
  EXPECT_EQ(alone->byteSize(), 4 + alone->position()->picture.byteSize());

  // The image holds the other series only: no white pixel in it.
  int white = 0;
  for (int y = 0; y < first->image().height(); ++y) {
    for (int x = 0; x < first->image().width(); ++x) white += first->image().pixel(x, y) == 0xFFFFFFFF;
  }
  EXPECT_EQ(white, 0);
  // Disposing releases the image, which then reports as null.
  first->dispose();
  EXPECT_TRUE(first->image().isNull());
}

// The real store over the real worker: every way a build ends frees the store's one build slot.
// Holds the worker inside a build until the test lets it go, so "mid-build" does not depend on timing.
class BuildGate {
 public:
  // Later calls to pass() block until open() is called.
  void close() {
    std::lock_guard lock(_mutex);
    _open = false;
  }
  // The flag is set under the lock before notify_all. A waiter woken without seeing the flag would
  // otherwise block again.
  void open() {
    {
      std::lock_guard lock(_mutex);
      _open = true;
    }
    _changed.notify_all();
  }
  // Called from the worker's thread inside the image factory. It returns at once while the gate is
  // open.
  void pass() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = true;
};

TEST_F(RendererFixture, FailedAndDisposedBuildsFreeTheBuildSlot) {
  int imagesMade = 0;
  BuildGate gate;
  // The factory throws on its first call and returns a null image on its second. After that it
  // returns good images, each time only after the gate lets it pass.
  auto failing = std::make_unique<ChartStripRasterWorker>([&imagesMade, &gate](QSize s) -> QImage {
    gate.pass();
    switch (imagesMade++) {
      case 0: throw std::runtime_error("raster failed");
      case 1: return QImage();
      default: return QImage(s, QImage::Format_ARGB32_Premultiplied);
    }
  });
  std::vector<std::string> errors;
  int changes = 0;
  auto store = std::make_unique<RealtimeChartSegmentStore>(
      nullptr, [&](std::exception_ptr e) { errors.push_back(failureText(e)); }, [&] { ++changes; });
  std::vector<RealtimeChartStripFramePtr> delivered;
  const auto captured = inputs({"load", "speed"});
  // Every build renders the same captured inputs. Successful frames are also recorded in
  // delivered, so the late frame can be inspected after its store is gone.
  const RealtimeChartStripBuild build = [&](const RealtimeChartStripRequest& r) {
    auto f = renderRealtimeChartStrip(*failing, r.key, captured);
    f.onComplete([&](const async::Future<RealtimeChartStripFramePtr>& done) {
      if (!done.hasError()) delivered.push_back(done.get());
    });
    return f;
  };
  const RealtimeChartStripKey key{0, 1'000'000, 2'000'000, 0, 0, 0, 2.0, {133, 200}};
  // Both failing attempts must leave the slot free and store no key. Otherwise the third ensure
  // could not start a build.
  for (int attempt = 0; attempt < 2; ++attempt) {
    store->ensure(build, key.startMicros, key);
    drainStripBuilds(loop, *failing);
    EXPECT_FALSE(store->runningRequest()) << attempt;
    EXPECT_FALSE(store->keyAt(key.startMicros)) << attempt;
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("raster failed"), std::string::npos);
  EXPECT_NE(errors[1].find("no image"), std::string::npos);
  store->ensure(build, key.startMicros, key);
  drainStripBuilds(loop, *failing);
  // Only the successful build stores its key and fires the change callback once.
  EXPECT_EQ(store->keyAt(key.startMicros), key);
  EXPECT_EQ(changes, 1);

  // Disposed while the worker paints: the late frame is released by its callback and nothing is told.
  const RealtimeChartStripKey next{0, 2'000'000, 2'500'000, 0, 0, 0, 2.0, {66.5, 200}};
  // With the gate closed, the build blocks inside the factory, so it is certainly in flight when
  // the store is reset.
  gate.close();
  store->ensure(build, next.startMicros, next);
  loop.runUntilIdle();
  ASSERT_EQ(failing->inFlight(), 1u);
  store.reset();
  gate.open();
  drainStripBuilds(loop, *failing);
  // Entry 0 is the earlier successful frame and entry 1 is the late frame. The late frame arrives
  // disposed because its store no longer exists, and it brings neither a change nor an error.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered[1]->disposed());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(errors.size(), 2u);

  // A worker that goes away mid-build completes the build as cancelled; the store's slot is free.
  store = std::make_unique<RealtimeChartSegmentStore>(
      nullptr, [&](std::exception_ptr e) { errors.push_back(failureText(e)); }, [&] { ++changes; });
  gate.close();
  store->ensure(build, next.startMicros, next);
  loop.runUntilIdle();
  ASSERT_EQ(failing->inFlight(), 1u);
  // The factory would otherwise block the very thread the destructor joins. The test expects the
  // build to be reported as cancelled anyway.
  gate.open();  // the worker's thread is joined when it goes away
  failing.reset();
  loop.runUntilIdle();
  EXPECT_FALSE(store->runningRequest());
  // A new store sees one more error, from the cancelled build, and its slot is free again.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[2].find("cancelled"), std::string::npos);
}

TEST(ChartStripGeometry, DestinationSnapsToDevicePixelsAndTheCropFollowsTheDrawnScale) {
  EXPECT_EQ(chartRetainedStripDestinationRect(2, 1.0, 133.3, 0.5), QRectF(QPointF(66.5, 0), QPointF(133.5, 1)));
  // These three cases must all give an empty rect.
  EXPECT_TRUE(chartRetainedStripDestinationRect(1, 1.0, 133, 1.0).isEmpty());
  EXPECT_TRUE(chartRetainedStripDestinationRect(1, NAN, 133, 0).isEmpty());
  EXPECT_TRUE(chartRetainedStripDestinationRect(1, 1, 0, 0).isEmpty());

  const QRectF destination(QPointF(0, 0), QPointF(133, 200));
  // Drawn at this ratio and scale: the destination's device pixels.
  EXPECT_EQ(chartRetainedStripPhysicalCropSize(destination, 400, 266, 2, 200, 133, 133, 2, 133), QSizeF(266, 400));
  // The ratio changed since: the whole drawn content, stretched.
  EXPECT_EQ(chartRetainedStripPhysicalCropSize(destination, 400, 266, 2, 200, 133, 133, 1, 133), QSizeF(266, 400));
  EXPECT_EQ(chartRetainedStripPhysicalCropSize(destination, 400, 266, 2, 200, 100, 133, 1, 200), QSizeF(200, 400));
  // A NaN input leaves the height at 0 while the width still follows the drawn image.
  EXPECT_EQ(chartRetainedStripPhysicalCropSize(destination, 400, 266, 2, NAN, 133, 133, 1, 200), QSizeF(266, 0));
}

TEST(ChartStripLayer, DrawsEachOwnedSegmentClippedWithPictureAndImageInDrawOrder) {
  async::ManualLoop loop;
  auto image = [] { return QImage(266, 400, QImage::Format_ARGB32_Premultiplied); };
  // Both parts hold the diagonal picture. under draws its picture before the image, over draws it
  // after.
  ChartStripFrame::PositionPart under{*diagonal(), true, true};
  ChartStripFrame::PositionPart over{*diagonal(), false, true};
  auto a = std::make_shared<ChartStripFrame>(image(), 1, 2, RealtimeChartLogicalSize{133, 200}, 133, 2, under);
  auto b = std::make_shared<ChartStripFrame>(image(), 2, 3, RealtimeChartLogicalSize{133, 200}, 133, 2, over);
  // A disposed frame must be skipped altogether: no clip, no image, no picture.
  auto gone = std::make_shared<ChartStripFrame>(image(), 3, 4, RealtimeChartLogicalSize{133, 200}, 133, 2);
  gone->dispose();
  const RealtimeChartSegmentComposite composite({a, b, gone}, 133);
  RecordingCanvas canvas;
  // The call uses a 10-unit x offset at ratio 2, with pps 133 as the composite was built.
  paintRetainedStrips(canvas, QSizeF(1330, 200), composite, 10, 2);
  EXPECT_EQ(canvas.depth(), 0);
  std::vector<std::string> kinds;
  for (const auto& o : canvas.ops()) {
    if (std::holds_alternative<op::Stroke>(o)) kinds.push_back("picture");
    if (std::holds_alternative<op::Image>(o)) kinds.push_back("image");
  }
  // a draws picture then image, b draws image then picture, and gone draws nothing.
  EXPECT_EQ(kinds, (std::vector<std::string>{"picture", "image", "image", "picture"}));
  const auto clips = canvas.all<op::ClipRect>();
  ASSERT_EQ(clips.size(), 2u);
  // Each live segment is clipped to its own second: 133 logical units wide at pps 133.
  EXPECT_EQ(clips[0].rect, QRectF(QPointF(0, 0), QPointF(133, 200)));
  EXPECT_EQ(clips[1].rect, QRectF(QPointF(133, 0), QPointF(266, 200)));
  EXPECT_EQ(canvas.all<op::Translate>().front(), (op::Translate{10, 0}));
  // The source is the whole 266 x 400 image, because the frame was drawn at the ratio it is
  // painted at.
  EXPECT_EQ(canvas.all<op::Image>()[0].source, QRectF(0, 0, 266, 400));
  // What the live layer leaves out is where the layer draws, at the offset it draws with.
  const auto placed = retainedStripClips(composite, 10.3, 2);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1], clips[1].rect.translated(10.5, 0));
}

// A strip drawn at another scale (here twice its own, while it is rebuilt) is sampled smoothly; drawn at
// its own scale its pixels are copied exactly.
TEST(ChartStripLayer, AStretchedStripIsSmoothedAndAOneToOneStripIsCopiedExactly) {
  // Odd columns are opaque red and even columns are transparent, so any resampling shows up as
  // partial alpha.
  QImage stripes(40, 20, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) stripes.setPixel(x, y, x % 2 ? 0xFFFF0000 : 0);
  }
  const auto frame = std::make_shared<ChartStripFrame>(stripes, 0, 1, RealtimeChartLogicalSize{20, 10}, 20, 2);
  // Paints one second of the strip at the given pixels per second on a ratio 2 target 2 * pps
  // device pixels wide.
  const auto painted = [&](double pps) {
    const QSizeF size(pps, 10);  // one second of strip
    QImage target(static_cast<int>(pps * 2), 20, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    {
      // The inner scope ends the canvas before painter.end(), so whatever the canvas still holds
      // is flushed first.
      QPainterCanvas canvas(painter, size, 2, StrokeMode::rasterizer);
      paintRetainedStrips(canvas, size, RealtimeChartSegmentComposite({frame}, pps), 0, 2);
    }
    painter.end();
    return target;
  };
  // At 20 pps the strip's own 20-unit width maps its 40 device columns one to one, so every pixel
  // must match the source exactly.
  const QImage same = painted(20);
  int differing = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) differing += same.pixel(x, y) != stripes.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);

  // At 40 pps each source column spans two device columns. Smooth sampling blends most of them,
  // while a nearest-neighbour copy would leave only 0 or 255 alpha.
  const QImage stretched = painted(40);
  int blended = 0;
  for (int y = 0; y < stretched.height(); ++y) {
    for (int x = 0; x < stretched.width(); ++x) {
      const int alpha = qAlpha(stretched.pixel(x, y));
      blended += alpha > 0 && alpha < 255;
    }
  }
  EXPECT_GT(blended, stretched.width() * stretched.height() / 2) << "nearest-neighbour stretch";
}

// The same data drawn by the live layer alone and from strips.
TEST(ChartStripComparison, StripsDrawTheWindowAsTheLiveLayerDoes) {
  async::ManualLoop loop;
  FakeChartStoreView store;
  RealtimeChartDataSource source;
  source.setSmoothing(false);
  std::vector<std::string> errors;
  // Builds a 1400 x 870 chart at ratio 1 and 60 Hz with its own manual clock, returned through the
  // out-parameter, and an error sink shared by both charts.
  const auto make = [&](ManualFrameClock*& clock) {
    auto c = std::make_unique<ManualFrameClock>();
    clock = c.get();
    RealtimeChart::Options options{std::move(c), fixedViewMetrics({1.0, 60}),
                                   [&](std::exception_ptr, const std::string& t) { errors.push_back(t); }};
    auto chart = std::make_unique<RealtimeChart>(source, store, 10, std::move(options));
    chart->resize(1400, 870);
    return chart;
  };
  ManualFrameClock* liveClock = nullptr;
  ManualFrameClock* stripClock = nullptr;
  auto live = make(liveClock);
  // With no strip planner this chart draws every series through the live layer; the other chart
  // uses strips.
  live->state().setStripPlanner(nullptr);
  auto strips = make(stripClock);

  // 1 kHz until 12 s, taken in at the frame clock's pace, then acquisition stops and both drain.
  int next = 0;
  // 900 frames of 16,667 µs reach about 15 s. That leaves about 3 s after acquisition stops at 12
  // s for both charts to drain.
  for (int frame = 1; frame <= 900; ++frame) {
    const double clockSecs = frame * kFrameMicros / 1e6;
    // Adds every 1 kHz sample whose time the clock has reached, up to sample 12,000 (t = 12 s), so
    // data arrives at the pace of the frames.
    for (; next <= 12'000 && next / 1000.0 <= clockSecs; ++next) {
      const double t = next / 1000.0;
      source.add({t, 2048 + 1500 * std::sin(t), 600 * std::sin(3 * t), 2000 * std::cos(t), 40 + 5 * std::sin(t),
                  1000 * std::sin(2 * t), 12 + std::sin(t)});
    }
    // Runs once: after the last sample the live segment ends and the store stops, so the window
    // settles at 12 s.
    if (next > 12'000 && store.running) {
      source.endLiveSegment();
      store.running = false;
    }
    liveClock->advance(kFrameMicros);
    stripClock->advance(kFrameMicros);
    // Builds finished on the worker thread are delivered before the next frame, so the strip chart
    // keeps up frame by frame.
    drainStripBuilds(loop, strips->stripRasterWorker());
  }
  ASSERT_EQ(live->state().displayEndT(), 12.0);
  ASSERT_EQ(strips->state().displayEndT(), 12.0);
  // After the drain the strips alone are relied on for the window.
  ASSERT_TRUE(strips->state().stripAuthority());
  EXPECT_TRUE(errors.empty());

  const QImage a = live->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage b = strips->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRect plot = live->plotRect();
  int differing = 0, painted = 0;
  for (int y = plot.top(); y <= plot.bottom(); ++y) {
    for (int x = plot.left(); x <= plot.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // The largest per-channel difference; above 64 the pixel counts as differing.
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      differing += d > 64;
      // Plot pixels that differ from this value count as painted, so the check below shows both
      // charts drew something.
      painted += p != 0xFF1E1F31 ? 1 : 0;
    }
  }
  const double share = static_cast<double>(differing) / (plot.width() * plot.height());
  // At most 0.5 % of the plot may differ.
  EXPECT_LE(share, 0.005) << differing << " pixels differ by more than 64";
  EXPECT_GT(painted, 10'000);  // both drew the series
  std::printf("strips vs live: %d of %d plot pixels differ by more than 64 (%.4f %%)\n", differing,
              plot.width() * plot.height(), share * 100);
}

// Stopped at 4.95 s: the strips end at 4.9 s and the live layer draws the rest. Every device column that
// the live layer alone paints is painted where the two layers share the plot, at whole and fractional
// ratios and at plot widths that put the strips' translation between device pixels.
TEST(ChartStripComparison, StripsAndTheLiveLayerMeetWithoutAGapColumnByColumn) {
  async::ManualLoop loop;
  FakeChartStoreView store;
  // The store is not running, so both charts show a finished recording ending at the last sample,
  // 4.95 s.
  store.running = false;
  // none stays empty. It yields the background image that "painted" is judged against.
  RealtimeChartDataSource source, none;
  source.setSmoothing(false);
  for (int i = 0; i <= 495; ++i) {
    const double t = i / 100.0;
    source.add({t, 2048 + 1500 * std::sin(t), 600 * std::sin(3 * t), 2000 * std::cos(t), 40 + 5 * std::sin(t),
                1000 * std::sin(2 * t), 12 + std::sin(t)});
  }
  source.endLiveSegment();
  std::vector<std::string> errors;

  struct Case {
    double ratio;
    int width;
  };
  // Ratios 1, 1.5 and 2 times widths 600, 613 and 777 put the strips' translation on whole and on
  // fractional device pixels.
  for (const Case c : {Case{1, 600}, Case{1, 613}, Case{1, 777}, Case{1.5, 600}, Case{1.5, 613}, Case{1.5, 777},
                       Case{2, 600}, Case{2, 613}, Case{2, 777}}) {
    const auto make = [&](RealtimeChartDataSource& data, bool strips) {
      auto clock = std::make_unique<ManualFrameClock>();
      auto* ticks = clock.get();
      RealtimeChart::Options options{std::move(clock), fixedViewMetrics({c.ratio, 60}),
                                     [&](std::exception_ptr, const std::string& t) { errors.push_back(t); }};
      auto chart = std::make_unique<RealtimeChart>(data, store, 10, std::move(options));
      // The chart without a planner is the live-only reference.
      if (!strips) chart->state().setStripPlanner(nullptr);
      chart->resize(c.width, 300);
      // Twenty frames, with finished builds drained after each, give the strips time to be built
      // and stored.
      for (int frame = 0; frame < 20; ++frame) {
        ticks->advance(kFrameMicros);
        drainStripBuilds(loop, chart->stripRasterWorker());
      }
      // The image is sized in device pixels, rounded up, so fractional ratios still cover the
      // whole widget.
      QImage out(static_cast<int>(std::ceil(c.width * c.ratio)), static_cast<int>(std::ceil(300 * c.ratio)),
                 QImage::Format_ARGB32_Premultiplied);
      out.setDevicePixelRatio(c.ratio);
      out.fill(Qt::transparent);
      chart->render(&out);
      // The empty source shows no data, so its end time stays 0.
      EXPECT_EQ(chart->state().displayEndT(), data.isEmpty() ? 0 : 4.95);
      if (strips) {
        // Strips are drawn and so is the live layer.
        EXPECT_TRUE(chart->state().segmentComposite()) << c.ratio << " " << c.width;
        // The last 0.05 s is not in any strip, so the strips cannot stand alone and both layers
        // draw.
        EXPECT_FALSE(chart->state().stripAuthority()) << c.ratio << " " << c.width;
      }
      return out.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage empty = make(none, false);
    const QImage live = make(source, false);
    const QImage shared = make(source, true);

    // A column is painted when any of its pixels differs from the empty chart at the same place.
    const auto painted = [&](const QImage& image, int x) {
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != empty.pixel(x, y)) return true;
      }
      return false;
    };
    std::vector<int> gaps;
    int columns = 0;
    for (int x = 0; x < live.width(); ++x) {
      if (!painted(live, x)) continue;
      ++columns;
      // A column the live layer paints must also be painted in the shared image; any that is not
      // is a gap.
      if (!painted(shared, x)) gaps.push_back(x);
    }
    EXPECT_GT(columns, 200) << c.ratio << " " << c.width;
    // gtest evaluates the streamed message only when the expectation fails, so gaps.front() is
    // reached only when gaps is not empty.
    EXPECT_TRUE(gaps.empty()) << "ratio " << c.ratio << ", width " << c.width << ": " << gaps.size()
                              << " columns painted by neither layer, the first at " << gaps.front();
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace corvantis::chart::paint
