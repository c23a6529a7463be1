#pragma once
// A strip frame without pixels that counts every frame made and released, for the strip store's and the
// planner's tests: a frame released twice is a test failure.
#include <cstdint>
#include <memory>

#include "app/chart/realtime_chart_segment_store.hpp"

namespace corvantis::chart::testing {

struct StripLedger {
  int created = 0;
  int disposed = 0;
  int doubleDisposed = 0;
};

class CountedStripFrame : public RealtimeChartStripFrame {
 public:
  CountedStripFrame(std::shared_ptr<StripLedger> ledger, double startT, double endT, RealtimeChartLogicalSize size,
                    double pixelsPerSecond, double dpr, std::int64_t bytes)
      : RealtimeChartStripFrame(startT, endT, size, pixelsPerSecond, dpr), _ledger(std::move(ledger)), _bytes(bytes) {
    ++_ledger->created;
  }
  std::int64_t byteSize() const override { return _bytes; }

 protected:
  void releaseResources() override {
    if (_released) ++_ledger->doubleDisposed;
    _released = true;
    ++_ledger->disposed;
  }

 private:
  std::shared_ptr<StripLedger> _ledger;
  std::int64_t _bytes;
  bool _released = false;
};

}  // namespace corvantis::chart::testing
