/*
 * Keeps rendered strip frames per slot within a byte and count budget and runs their builds one at
 * a time. ensure queues one request per slot, latest start first. _pump hands the front task to a
 * microtask, _complete calls its build, and _finish installs the delivered frame or disposes it
 * when stale, mismatched or over budget. An installed frame either releases its slot's previous
 * frame or moves it to the superseded list. partitionOwnedSegments then decides which frame owns
 * each span, and frames left owning none are released. The public store forwards to a shared core,
 * so a build finishing after the store is gone fails to lock it and disposes its frame.
 */
#include "app/chart/realtime_chart_segment_store.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "app/chart/chart_tiles.hpp"
#include "app/models/chart_time.hpp"
#include "platform/async/timing.hpp"
#include "platform/core/real_text.hpp"

namespace corvantis::chart {

using models::kChartTimeEpsilon;

// Both ranges must be finite and ordered. The containment test allows kChartTimeEpsilon of slack
// at each end.
bool RealtimeChartStripFrame::covers(double startT, double endT) const {
  if (_disposed || !std::isfinite(_startT) || !std::isfinite(_endT) || _startT > _endT) return false;
  if (!std::isfinite(startT) || !std::isfinite(endT) || startT > endT) return false;
  return startT >= _startT - kChartTimeEpsilon && endT <= _endT + kChartTimeEpsilon;
}

// Resources are released on the first call only; later calls return at once.
void RealtimeChartStripFrame::dispose() {
  if (_disposed) return;
  _disposed = true;
  releaseResources();
}

std::size_t RealtimeChartStripKey::hash() const {
  std::size_t h = std::hash<std::int64_t>{}(generation);
  for (auto v : {startMicros, endMicros, geometryRevision, seriesRevision, styleRevision}) {
    h = hashCombine(h, std::hash<std::int64_t>{}(v));
  }
  h = hashCombine(h, hashDouble(devicePixelRatio));
  h = hashCombine(h, hashDouble(logicalSize.width));
  return hashCombine(h, hashDouble(logicalSize.height));
}

std::string RealtimeChartStripKey::toString() const {
  std::ostringstream out;
  out << "RealtimeChartStripKey(generation: " << generation << ", startMicros: " << startMicros
      << ", endMicros: " << endMicros << ", geometryRevision: " << geometryRevision
      << ", seriesRevision: " << seriesRevision << ", styleRevision: " << styleRevision
      << ", devicePixelRatio: " << realText(devicePixelRatio) << ", logicalSize: Size(" << realText(logicalSize.width)
      << ", " << realText(logicalSize.height) << "))";
  return out.str();
}

// Splits the time line at every valid start and end and gives each span to the latest-installed
// frame that spans it whole; adjacent spans of one frame merge. For example, A [0, 2] installed
// before B [1, 3] gives A 0–1 and B 1–3. Null, disposed, non-finite and empty frames own nothing.
std::vector<RealtimeChartOwnedSegment> partitionOwnedSegments(const std::vector<RealtimeChartStripFramePtr>& frames) {
  std::vector<const RealtimeChartStripFramePtr*> candidates;
  std::vector<double> bounds;
  for (const auto& f : frames) {
    if (!f || f->disposed() || !std::isfinite(f->startT()) || !std::isfinite(f->endT()) || !(f->startT() < f->endT())) {
      continue;
    }
    candidates.push_back(&f);
    bounds.push_back(f->startT());
    bounds.push_back(f->endT());
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  std::vector<RealtimeChartOwnedSegment> pieces;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const double a = bounds[i];
    const double b = bounds[i + 1];
    const RealtimeChartStripFramePtr* owner = nullptr;
    for (const auto* c : candidates) {
      const auto& f = *c;
      // With >=, a later candidate in the list wins a tie in install order.
      if (f->startT() <= a && f->endT() >= b && (!owner || f->installOrder() >= (*owner)->installOrder())) owner = c;
    }
    if (!owner) continue;
    // Spans merge only when the previous piece is the same frame and ends exactly here, so a span
    // with no owner breaks the run.
    if (!pieces.empty() && pieces.back().frame == *owner && pieces.back().endT == a) {
      pieces.back().endT = b;
    } else {
      pieces.push_back({*owner, a, b});
    }
  }
  return pieces;
}

// A caller passing the store's frames() list gives them in start order, so the origin is then the
// earliest start.
RealtimeChartSegmentComposite::RealtimeChartSegmentComposite(const std::vector<RealtimeChartStripFramePtr>& frames,
                                                             double pixelsPerSecond)
    : _segments(partitionOwnedSegments(frames)),
      _originT(frames.empty() ? 0.0 : frames.front()->startT()),
      _pixelsPerSecond(pixelsPerSecond) {}

namespace detail {

class SegmentStoreCore : public std::enable_shared_from_this<SegmentStoreCore> {
 public:
  SegmentStoreCore(RealtimeChartSegmentStore::Diagnostics diagnostics, RealtimeChartSegmentStore::ErrorNotice errorNotice,
                   RealtimeChartSegmentStore::ChangeNotice changeNotice)
      : _diagnostics(std::move(diagnostics)),
        _errorNotice(std::move(errorNotice)),
        _changeNotice(std::move(changeNotice)),
        _loop(async::EventLoop::current()),
        _stopwatch(_loop) {}

  struct Task {
    std::int64_t id;
    RealtimeChartStripRequest request;
    RealtimeChartStripBuild build;
  };
  struct Entry {
    RealtimeChartStripKey key;
    RealtimeChartStripFramePtr frame;
    std::int64_t bytes;
  };

  // Returns early when the slot already holds, runs or queues this key, or when the key was
  // refused for the budget. Otherwise any queued task for the slot, which must have an older key,
  // is dropped in favour of this one.
  void ensure(RealtimeChartStripBuild build, std::int64_t slot, const RealtimeChartStripKey& key) {
    if (_disposed) return;
    if (const auto* e = _slotEntry(slot); e && e->key == key) return;
    if (_running && _running->request.slot == slot && _running->request.key == key) return;
    // Refused for the budget: not rebuilt until some strip has been released.
    if (std::find(_budgetRefused.begin(), _budgetRefused.end(), key) != _budgetRefused.end()) return;
    for (const auto& t : _queue) {
      if (t.request.slot == slot && t.request.key == key) return;
    }
    std::erase_if(_queue, [slot](const Task& t) { return t.request.slot == slot; });
    // The running build for this slot finishes first; the chart asks again on a later frame.
    if (_running && _running->request.slot == slot) return;
    ++_requestCount;
    Task task{_requestCount, {key, slot, _namespaceGeneration}, std::move(build)};
    // The queue stays sorted by start, latest first: the new task goes before the first one that
    // starts earlier, after any equal starts. With 5, 3, 1 queued, a 4 lands between 5 and 3, and
    // the size limit then cuts the earliest starts.
    auto at = std::find_if(_queue.begin(), _queue.end(),
                           [&](const Task& t) { return t.request.key.startMicros < key.startMicros; });
    _queue.insert(at, std::move(task));
    while (_queue.size() > RealtimeChartSegmentStore::kMaxQueuedTasks) _queue.pop_back();
    _pump();
  }

  std::optional<RealtimeChartStripKey> keyAt(std::int64_t slot) const {
    if (const auto* e = _slotEntry(slot)) return e->key;
    return std::nullopt;
  }

  std::shared_ptr<const std::vector<RealtimeChartStripFramePtr>> frames() const {
    // The sorted list is cached per version, so callers share one list until the store changes.
    if (!_frameList || _frameListVersion != _version) {
      auto list = std::make_shared<std::vector<RealtimeChartStripFramePtr>>(_heldFrames());
      std::stable_sort(list->begin(), list->end(),
                       [](const auto& a, const auto& b) { return a->startT() < b->startT(); });
      _frameList = std::move(list);
      _frameListVersion = _version;
    }
    return _frameList;
  }

  // Skips frames that end by t. The next frame must start by t, or there is no coverage. Each
  // later frame that starts within epsilon of the current end extends it. Frames [0,2], [2,4],
  // [5,6] from t = 1 give 4, since the gap from 4 to 5 stops the walk.
  std::optional<double> contiguousCoverageEnd(double t) const {
    if (!std::isfinite(t)) return std::nullopt;
    const auto list = frames();
    std::optional<double> end;
    for (const auto& f : *list) {
      if (!end) {
        if (f->endT() <= t + kChartTimeEpsilon) continue;
        if (f->startT() > t + kChartTimeEpsilon) return std::nullopt;
        end = f->endT();
        continue;
      }
      if (f->startT() > *end + kChartTimeEpsilon) break;
      end = std::max(*end, f->endT());
    }
    return end;
  }

  // Records t as the keep-after time for later budget eviction, then drops strips that end by t
  // and any still over the limits.
  void evictBefore(double t) {
    if (_disposed) return;
    _keepAfter = t;
    bool removed = _removeIf([t](const Entry& e) { return e.frame->endT() <= t + kChartTimeEpsilon; });
    // _evictOverflow is called first in the expression so that it runs even when nothing ended by
    // t.
    removed = _evictOverflow() || removed;
    if (removed) {
      ++_version;
      _notifyChange();
    }
  }

  // The new namespace generation makes a running build's result stale in _finish, and the queue is
  // emptied.
  void retireRequests() {
    if (_disposed) return;
    _retire();
  }

  void invalidateNamespace() {
    if (_disposed) return;
    _retire();
    if (_removeIf([](const Entry&) { return true; })) {
      ++_version;
      _notifyChange();
    }
  }

  // Releases everything but tells the owner nothing: it is letting go of the store.
  void dispose() {
    if (_disposed) return;
    _disposed = true;
    _retire();
    if (_removeIf([](const Entry&) { return true; })) ++_version;
  }

  // Reading side.
  std::optional<RealtimeChartStripRequest> runningRequest() const {
    if (_running) return _running->request;
    return std::nullopt;
  }
  std::int64_t version() const { return _version; }
  std::optional<async::Duration> lastBuildDuration() const { return _lastBuildDuration; }
  std::optional<RealtimeChartStripBuildRecord> lastSuccessfulBuild() const { return _lastSuccessfulBuild; }
  std::int64_t refusedCount() const { return _refusedCount; }
  std::int64_t bytes() const { return _bytes; }
  std::size_t heldCount() const { return _slots.size() + _superseded.size(); }
  std::size_t supersededCount() const { return _superseded.size(); }
  std::vector<RealtimeChartStripRequest> queuedRequests() const {
    std::vector<RealtimeChartStripRequest> out;
    for (const auto& t : _queue) out.push_back(t.request);
    return out;
  }
  std::int64_t namespaceGeneration() const { return _namespaceGeneration; }
  std::int64_t requestCount() const { return _requestCount; }
  bool isDisposed() const { return _disposed; }

 private:
  void _pump() {
    if (_disposed) return;
    // Only one build runs at a time. Tasks queued under an older namespace are discarded here
    // without running.
    while (!_running && !_queue.empty()) {
      Task task = std::move(_queue.front());
      _queue.erase(_queue.begin());
      if (task.request.namespaceGeneration != _namespaceGeneration) continue;
      const auto id = task.id;
      _running = std::move(task);
      // The stopwatch restarts for each task, so _finish measures from this start to the delivery.
      _stopwatch.stop();
      _stopwatch.reset();
      _stopwatch.start();
      // The build runs on a later microtask, not inside ensure. The weak pointer lets a destroyed
      // core skip the callback, and the id turns a retired or replaced task's callback into a
      // no-op.
      _loop.queueMicrotask([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->_complete(id);
      });
    }
  }

  void _complete(std::int64_t id) {
    // A disposed store, or an id that is no longer the running task, makes the call do nothing.
    if (_disposed || !_running || _running->id != id) return;
    const auto request = _running->request;
    std::optional<async::Future<RealtimeChartStripFramePtr>> pending;
    try {
      // A build that throws before returning finishes at once with the error and no frame.
      pending = _running->build(request);
    } catch (...) {
      _finish(id, request, nullptr, std::current_exception());
      return;
    }
    // The frame may arrive after the store is gone: then it is disposed here, since nobody else holds it.
    pending->onComplete([weak = weak_from_this(), id, request](const async::Future<RealtimeChartStripFramePtr>& f) {
      RealtimeChartStripFramePtr frame;
      std::exception_ptr error = f.errorOrNull();
      if (!error) frame = f.get();
      auto self = weak.lock();
      if (!self) {
        if (frame) frame->dispose();
        return;
      }
      self->_finish(id, request, std::move(frame), error);
    });
  }

  void _finish(std::int64_t id, const RealtimeChartStripRequest& request, RealtimeChartStripFramePtr frame,
               std::exception_ptr error) {
    _stopwatch.stop();
    _lastBuildDuration = _stopwatch.elapsed();
    // A completion with neither a frame nor an error is treated as an error.
    if (!frame && !error) error = std::make_exception_ptr(StateError("strip build delivered no frame"));
    const bool isRunning = _running && _running->id == id;
    bool accepted = false;
    if (frame) {
      // A frame is installed only when the store is live, the request is still the running one in
      // the current namespace, and the frame's times match the key within epsilon and its size
      // matches exactly.
      if (!_disposed && isRunning && request.namespaceGeneration == _namespaceGeneration &&
          _frameMatchesKey(*frame, request.key)) {
        accepted = _install(request, frame);
        if (accepted) {
          _lastSuccessfulBuild = RealtimeChartStripBuildRecord{++_successfulBuilds, *_lastBuildDuration};
        } else {
          ++_refusedCount;
          _diagnose("refused a strip over the byte budget: " + request.key.toString());
          frame->dispose();
        }
      } else {
        _diagnose("refused a strip for a stale request: " + request.key.toString());
        frame->dispose();
      }
    }
    // Only the running task's completion frees the pump, so a stale completion never starts a
    // second build.
    if (isRunning) {
      _running.reset();
      _pump();
    }
    if (_disposed) return;
    // The change notice fires only for an installed frame, and the error notice follows it.
    if (accepted) _notifyChange();
    if (error && _errorNotice) {
      auto notice = _errorNotice;  // the owner may drop the store from inside its notice
      notice(error);
    }
  }

  static bool _frameMatchesKey(const RealtimeChartStripFrame& frame, const RealtimeChartStripKey& key) {
    return std::abs(frame.startT() - models::microsToSeconds(key.startMicros)) <= kChartTimeEpsilon &&
           std::abs(frame.endT() - models::microsToSeconds(key.endMicros)) <= kChartTimeEpsilon &&
           frame.logicalSize() == key.logicalSize;
  }

  // False when the frame cannot be held within the byte budget; the slot then keeps what it had.
  bool _install(const RealtimeChartStripRequest& request, const RealtimeChartStripFramePtr& frame) {
    auto slotIt = std::find_if(_slots.begin(), _slots.end(), [&](const auto& s) { return s.first == request.slot; });
    const bool heldOther = slotIt != _slots.end() && slotIt->second.frame != frame;
    bool releaseOld = false;
    if (heldOther) {
      const Entry& old = slotIt->second;
      const auto& of = *old.frame;
      // The old frame is released when the generation, series or style changed, the pixel ratio or
      // height differ, or the new frame spans the old one. Otherwise it becomes superseded and
      // keeps owning the spans the new frame does not reach.
      releaseOld = old.key.generation != request.key.generation ||
                   old.key.seriesRevision != request.key.seriesRevision ||
                   old.key.styleRevision != request.key.styleRevision ||
                   of.devicePixelRatio() != frame->devicePixelRatio() ||
                   of.logicalSize().height != frame->logicalSize().height || frame->covers(of.startT(), of.endT());
    }
    const std::int64_t incoming = frame->byteSize();
    // A released frame's bytes count as freed in advance: replacing 4 MB with 5 MB needs only 1 MB
    // more room.
    const std::int64_t freed = releaseOld ? slotIt->second.bytes : 0;
    // The slot's current frame is spared while room is made, and the newcomer's start decides
    // which later strips may go.
    if (!_makeRoom(incoming - freed, heldOther ? slotIt->second.frame.get() : nullptr, frame->startT())) {
      // The refused key is remembered, with the oldest dropped past kMaxSegments, so ensure skips
      // it until a release clears the list.
      _budgetRefused.push_back(request.key);
      if (_budgetRefused.size() > RealtimeChartSegmentStore::kMaxSegments) _budgetRefused.erase(_budgetRefused.begin());
      return false;
    }
    // _makeRoom never removes the slot's own entry, so the iterator's slot is still there.
    slotIt = std::find_if(_slots.begin(), _slots.end(), [&](const auto& s) { return s.first == request.slot; });
    if (heldOther) {
      Entry old = slotIt->second;
      if (releaseOld) {
        _release(old);
      } else {
        _superseded.push_back(std::move(old));
      }
    }
    // The highest install order makes this frame win every overlap in partitionOwnedSegments.
    frame->_installOrder = ++_installCounter;
    Entry entry{request.key, frame, incoming};
    _bytes += entry.bytes;
    if (slotIt == _slots.end()) {
      _slots.emplace_back(request.slot, std::move(entry));
    } else {
      slotIt->second = std::move(entry);
    }
    // Frames that now own no span are released, and then the count and byte limits are enforced
    // again.
    _retireOccludedSegments();
    _evictOverflow();
    ++_version;
    return true;
  }

  // Frees bytes until `extra` more fit the budget: strips that scrolled out first, then superseded ones
  // (the oldest first), then strips that start after the newcomer (the latest first): the strips nearest
  // the window's start are the ones shown soonest. False when it cannot.
  bool _makeRoom(std::int64_t extra, const RealtimeChartStripFrame* keep, double startT) {
    const auto fits = [&] { return _bytes + extra <= RealtimeChartSegmentStore::kMaxBytes; };
    const auto drop = [&](const Entry* victim) {
      _removeIf([victim](const Entry& e) { return &e == victim; });
      ++_version;
    };
    while (!fits()) {
      // The first pass removes only strips that end by the keep-after time, earliest start first.
      const Entry* victim = _evictionCandidate(keep);
      if (!victim) break;
      drop(victim);
    }
    while (!fits() && !_superseded.empty()) {
      // The second pass removes superseded strips, the lowest install order first.
      drop(&*std::min_element(_superseded.begin(), _superseded.end(), [](const Entry& a, const Entry& b) {
        return a.frame->installOrder() < b.frame->installOrder();
      }));
    }
    while (!fits()) {
      const Entry* latest = nullptr;
      for (const auto& [slot, e] : _slots) {
        // The third pass removes slot strips that start after the newcomer, latest start first,
        // and spares the frame being replaced.
        if (e.frame.get() == keep || !(e.frame->startT() > startT)) continue;
        if (!latest || e.frame->startT() > latest->frame->startT()) latest = &e;
      }
      if (!latest) break;
      drop(latest);
    }
    return fits();
  }

  void _retireOccludedSegments() {
    const auto pieces = partitionOwnedSegments(_heldFrames());
    std::unordered_set<const RealtimeChartStripFrame*> owners;
    for (const auto& p : pieces) owners.insert(p.frame.get());
    // Held frames that own no piece are released, including any that partitionOwnedSegments
    // skipped as invalid.
    _removeIf([&](const Entry& e) { return !owners.contains(e.frame.get()); });
  }

  // Evicts while over the count or byte limit, but only among strips that the keep-after rule
  // allows. It can stop while still over a limit.
  bool _evictOverflow() {
    bool evicted = false;
    while (heldCount() > RealtimeChartSegmentStore::kMaxSegments || _bytes > RealtimeChartSegmentStore::kMaxBytes) {
      const Entry* victim = _evictionCandidate(nullptr);
      if (!victim) break;
      _removeIf([victim](const Entry& e) { return &e == victim; });
      evicted = true;
    }
    return evicted;
  }

  // The earliest strip that may go for the budget: strips that end after the keep-after time never do.
  const Entry* _evictionCandidate(const RealtimeChartStripFrame* keep) const {
    const Entry* best = nullptr;
    auto consider = [&](const Entry& e) {
      if (e.frame.get() == keep) return;
      // Until the first evictBefore, _keepAfter is empty and every strip is a candidate.
      if (_keepAfter && !(e.frame->endT() <= *_keepAfter + kChartTimeEpsilon)) return;
      // Ties on start go to the earlier end.
      if (!best || e.frame->startT() < best->frame->startT() ||
          (e.frame->startT() == best->frame->startT() && e.frame->endT() < best->frame->endT())) {
        best = &e;
      }
    };
    for (const auto& s : _slots) consider(s.second);
    for (const auto& e : _superseded) consider(e);
    return best;
  }

  // Removes, releases and un-counts every held entry that matches; true when any did.
  template <class Pred>
  bool _removeIf(Pred pred) {
    // Matching entries are copied out during both erasures and released only after the vectors are
    // settled.
    std::vector<Entry> gone;
    std::erase_if(_slots, [&](auto& s) {
      if (!pred(s.second)) return false;
      gone.push_back(s.second);
      return true;
    });
    std::erase_if(_superseded, [&](Entry& e) {
      if (!pred(e)) return false;
      gone.push_back(e);
      return true;
    });
    for (auto& e : gone) _release(e);
    return !gone.empty();
  }

  void _release(Entry& e) {
    _bytes -= e.bytes;
    e.frame->dispose();
    _budgetRefused.clear();  // what did not fit may fit now
  }

  void _retire() {
    // Each tag of a queued or running request is compared with this counter to tell whether it is
    // current.
    ++_namespaceGeneration;
    _queue.clear();
  }

  std::vector<RealtimeChartStripFramePtr> _heldFrames() const {
    std::vector<RealtimeChartStripFramePtr> out;
    out.reserve(heldCount());
    for (const auto& s : _slots) out.push_back(s.second.frame);
    for (const auto& e : _superseded) out.push_back(e.frame);
    return out;
  }

  // Slots are few and kept in a vector, so this is a linear search.
  const Entry* _slotEntry(std::int64_t slot) const {
    for (const auto& s : _slots) {
      if (s.first == slot) return &s.second;
    }
    return nullptr;
  }

  void _notifyChange() {
    if (!_changeNotice) return;
    auto notice = _changeNotice;  // the owner may drop the store from inside its notice
    notice();
  }

  void _diagnose(const std::string& text) {
    if (_diagnostics) _diagnostics(text);
  }

  RealtimeChartSegmentStore::Diagnostics _diagnostics;
  RealtimeChartSegmentStore::ErrorNotice _errorNotice;
  RealtimeChartSegmentStore::ChangeNotice _changeNotice;
  async::EventLoop& _loop;

  // Each slot appears at most once and holds its current entry.
  std::vector<std::pair<std::int64_t, Entry>> _slots;  // insertion order
  // Frames replaced in their slot but kept because they still own part of the time line.
  std::vector<Entry> _superseded;
  std::vector<Task> _queue;
  std::optional<Task> _running;
  std::int64_t _namespaceGeneration = 0;
  std::int64_t _requestCount = 0;
  bool _disposed = false;
  std::int64_t _version = 0;
  std::int64_t _bytes = 0;
  std::int64_t _installCounter = 0;
  // Empty until the first evictBefore call.
  std::optional<double> _keepAfter;
  mutable std::shared_ptr<const std::vector<RealtimeChartStripFramePtr>> _frameList;
  mutable std::int64_t _frameListVersion = -1;
  std::optional<async::Duration> _lastBuildDuration;
  std::int64_t _successfulBuilds = 0;
  std::optional<RealtimeChartStripBuildRecord> _lastSuccessfulBuild;
  std::int64_t _refusedCount = 0;
  // Keys whose frames did not fit the budget; any release clears the list.
  std::vector<RealtimeChartStripKey> _budgetRefused;
  async::Stopwatch _stopwatch;
};

}  // namespace detail

RealtimeChartSegmentStore::RealtimeChartSegmentStore(Diagnostics diagnostics, ErrorNotice errorNotice,
                                                     ChangeNotice changeNotice)
    : _core(std::make_shared<detail::SegmentStoreCore>(std::move(diagnostics), std::move(errorNotice),
                                                       std::move(changeNotice))) {}

// Disposing here means a build that completes later either fails to lock the core or finds it
// disposed, and disposes its frame either way.
RealtimeChartSegmentStore::~RealtimeChartSegmentStore() { _core->dispose(); }

void RealtimeChartSegmentStore::ensure(RealtimeChartStripBuild build, std::int64_t slot,
                                       const RealtimeChartStripKey& key) {
  auto core = _core;  // alive through notices that drop this store
  core->ensure(std::move(build), slot, key);
}
std::optional<RealtimeChartStripKey> RealtimeChartSegmentStore::keyAt(std::int64_t slot) const { return _core->keyAt(slot); }
std::shared_ptr<const std::vector<RealtimeChartStripFramePtr>> RealtimeChartSegmentStore::frames() const {
  return _core->frames();
}
std::optional<double> RealtimeChartSegmentStore::contiguousCoverageEnd(double t) const {
  return _core->contiguousCoverageEnd(t);
}
// A range is covered when the contiguous run from startT reaches endT within epsilon.
bool RealtimeChartSegmentStore::coversRange(double startT, double endT) const {
  const auto end = _core->contiguousCoverageEnd(startT);
  return end && *end >= endT - kChartTimeEpsilon;
}
void RealtimeChartSegmentStore::evictBefore(double t) {
  auto core = _core;
  core->evictBefore(t);
}
// No local copy is needed, since retiring sends no notice that could drop this store.
void RealtimeChartSegmentStore::retireRequests() { _core->retireRequests(); }
void RealtimeChartSegmentStore::invalidateNamespace() {
  auto core = _core;
  core->invalidateNamespace();
}
// Like retireRequests, dispose sends no notice, so the core is called directly.
void RealtimeChartSegmentStore::dispose() { _core->dispose(); }
std::optional<RealtimeChartStripRequest> RealtimeChartSegmentStore::runningRequest() const {
  return _core->runningRequest();
}
std::int64_t RealtimeChartSegmentStore::version() const { return _core->version(); }
std::optional<async::Duration> RealtimeChartSegmentStore::lastBuildDuration() const {
  return _core->lastBuildDuration();
}
std::optional<RealtimeChartStripBuildRecord> RealtimeChartSegmentStore::lastSuccessfulBuild() const {
  return _core->lastSuccessfulBuild();
}
std::int64_t RealtimeChartSegmentStore::refusedCount() const { return _core->refusedCount(); }
std::int64_t RealtimeChartSegmentStore::bytes() const { return _core->bytes(); }
std::size_t RealtimeChartSegmentStore::heldCount() const { return _core->heldCount(); }
std::size_t RealtimeChartSegmentStore::supersededCount() const { return _core->supersededCount(); }
std::vector<RealtimeChartStripRequest> RealtimeChartSegmentStore::queuedRequests() const {
  return _core->queuedRequests();
}
std::int64_t RealtimeChartSegmentStore::namespaceGeneration() const { return _core->namespaceGeneration(); }
std::int64_t RealtimeChartSegmentStore::requestCount() const { return _core->requestCount(); }
bool RealtimeChartSegmentStore::isDisposed() const { return _core->isDisposed(); }

}  // namespace corvantis::chart
