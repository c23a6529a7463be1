#pragma once
// The retained strips of the chart: the finished part of the window drawn as a few wide raster strips.
// The store builds strips one at a time from a short priority queue (newest strips first), installs
// finished ones, keeps a replaced strip only while part of it is still visible, decides which strip draws
// which stretch of time, and evicts strips that scrolled out or exceed the budget. It owns every frame it
// is handed and disposes each exactly once, also frames that arrive after it is gone.
//
// UI worker only. Builds start from a microtask of the current event loop.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"

namespace corvantis::chart {

namespace detail {
class SegmentStoreCore;
}

struct RealtimeChartLogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const RealtimeChartLogicalSize&) const = default;
};

// One rendered strip. The raster side (image, recorded picture) lives in subclasses; the store only needs
// the strip's range and size, its byte cost and a way to release it once.
class RealtimeChartStripFrame {
 public:
  RealtimeChartStripFrame(double startT, double endT, RealtimeChartLogicalSize logicalSize, double pixelsPerSecond,
                          double devicePixelRatio)
      : _startT(startT),
        _endT(endT),
        _logicalSize(logicalSize),
        _pixelsPerSecond(pixelsPerSecond),
        _devicePixelRatio(devicePixelRatio) {}
  virtual ~RealtimeChartStripFrame() = default;
  RealtimeChartStripFrame(const RealtimeChartStripFrame&) = delete;
  RealtimeChartStripFrame& operator=(const RealtimeChartStripFrame&) = delete;

  double startT() const { return _startT; }
  double endT() const { return _endT; }
  const RealtimeChartLogicalSize& logicalSize() const { return _logicalSize; }
  double pixelsPerSecond() const { return _pixelsPerSecond; }
  double devicePixelRatio() const { return _devicePixelRatio; }
  bool disposed() const { return _disposed; }
  std::int64_t installOrder() const { return _installOrder; }

  // False for a disposed frame or unusable times; else the range lies within the frame's, 1e-9 s slack.
  bool covers(double startT, double endT) const;
  // The first call marks the frame disposed and releases it; later calls do nothing.
  void dispose();

  // Image bytes (width × height × 4) plus whatever else the frame holds.
  virtual std::int64_t byteSize() const = 0;

 protected:
  virtual void releaseResources() = 0;

 private:
  friend class detail::SegmentStoreCore;  // sets the install order
  double _startT;
  double _endT;
  RealtimeChartLogicalSize _logicalSize;
  double _pixelsPerSecond;
  double _devicePixelRatio;
  bool _disposed = false;
  std::int64_t _installOrder = 0;
};

using RealtimeChartStripFramePtr = std::shared_ptr<RealtimeChartStripFrame>;

struct RealtimeChartStripKey {
  std::int64_t generation = 0;
  std::int64_t startMicros = 0;
  std::int64_t endMicros = 0;
  std::int64_t geometryRevision = 0;
  std::int64_t seriesRevision = 0;
  std::int64_t styleRevision = 0;
  double devicePixelRatio = 1;
  RealtimeChartLogicalSize logicalSize;
  bool operator==(const RealtimeChartStripKey&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct RealtimeChartStripRequest {
  RealtimeChartStripKey key;
  std::int64_t slot = 0;
  std::int64_t namespaceGeneration = 0;
};

// Rasterises the strip of a request; delivers the frame later on the same loop, or fails.
using RealtimeChartStripBuild = std::function<async::Future<RealtimeChartStripFramePtr>(const RealtimeChartStripRequest&)>;

// A build whose frame was installed: its sequence number (counting those builds from 1) and its duration.
struct RealtimeChartStripBuildRecord {
  std::int64_t sequence = 0;
  async::Duration duration{0};
  bool operator==(const RealtimeChartStripBuildRecord&) const = default;
};

struct RealtimeChartOwnedSegment {
  RealtimeChartStripFramePtr frame;
  double startT = 0;
  double endT = 0;
};

// Which frame draws which stretch of time: where frames overlap, the one installed last.
std::vector<RealtimeChartOwnedSegment> partitionOwnedSegments(const std::vector<RealtimeChartStripFramePtr>& frames);

class RealtimeChartSegmentComposite {
 public:
  // `frames` sorted by start time, as the store's frames().
  RealtimeChartSegmentComposite(const std::vector<RealtimeChartStripFramePtr>& frames, double pixelsPerSecond);
  const std::vector<RealtimeChartOwnedSegment>& segments() const { return _segments; }
  double originT() const { return _originT; }
  double pixelsPerSecond() const { return _pixelsPerSecond; }

 private:
  std::vector<RealtimeChartOwnedSegment> _segments;
  double _originT;
  double _pixelsPerSecond;
};

class RealtimeChartSegmentStore {
 public:
  static constexpr std::size_t kMaxSegments = 48;
  static constexpr std::size_t kMaxQueuedTasks = 8;
  // Held bytes never exceed it. A frame that does not fit once scrolled-out and superseded strips and
  // those starting after it are gone is refused, and its key is not built again until a strip is released.
  static constexpr std::int64_t kMaxBytes = 67'108'864;

  using Diagnostics = std::function<void(const std::string&)>;
  using ErrorNotice = std::function<void(std::exception_ptr)>;
  using ChangeNotice = std::function<void()>;

  RealtimeChartSegmentStore(Diagnostics diagnostics, ErrorNotice errorNotice, ChangeNotice changeNotice);
  // Disposes the store; builds still in flight dispose their frames when they arrive.
  ~RealtimeChartSegmentStore();
  RealtimeChartSegmentStore(const RealtimeChartSegmentStore&) = delete;
  RealtimeChartSegmentStore& operator=(const RealtimeChartSegmentStore&) = delete;

  void ensure(RealtimeChartStripBuild build, std::int64_t slot, const RealtimeChartStripKey& key);
  std::optional<RealtimeChartStripKey> keyAt(std::int64_t slot) const;
  // Installed and superseded frames sorted by start time; one list per version, safe to keep.
  std::shared_ptr<const std::vector<RealtimeChartStripFramePtr>> frames() const;
  std::optional<double> contiguousCoverageEnd(double t) const;
  bool coversRange(double startT, double endT) const;

  void evictBefore(double t);
  void retireRequests();
  void invalidateNamespace();
  void dispose();

  std::optional<RealtimeChartStripRequest> runningRequest() const;
  std::int64_t version() const;
  std::optional<async::Duration> lastBuildDuration() const;
  // Read once per sequence number, so that each build's duration counts once however often the store
  // reports a change.
  std::optional<RealtimeChartStripBuildRecord> lastSuccessfulBuild() const;
  // Frames that arrived for a current request but did not fit the byte budget.
  std::int64_t refusedCount() const;

  // Book-keeping, for diagnostics and tests.
  std::int64_t bytes() const;
  std::size_t heldCount() const;
  std::size_t supersededCount() const;
  std::vector<RealtimeChartStripRequest> queuedRequests() const;
  std::int64_t namespaceGeneration() const;
  std::int64_t requestCount() const;
  bool isDisposed() const;

 private:
  std::shared_ptr<detail::SegmentStoreCore> _core;
};

}  // namespace corvantis::chart

template <>
struct std::hash<corvantis::chart::RealtimeChartStripKey> {
  std::size_t operator()(const corvantis::chart::RealtimeChartStripKey& k) const { return k.hash(); }
};
