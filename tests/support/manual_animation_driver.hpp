#pragma once
// Drives Qt's animations from the test: time moves only when the test says so.
#include <QAbstractAnimation>
#include <QCoreApplication>

namespace corvantis::testing {

class ManualAnimationDriver final : public QAnimationDriver {
 public:
  ManualAnimationDriver() { install(); }
  ~ManualAnimationDriver() override { uninstall(); }
  // Animations started since the last call begin on the next pass of Qt's loop: run it first.
  void advanceBy(qint64 ms) {
    // Qt starts the driver from a zero timer after the first animation registers.
    for (int i = 0; i < 3 && !isRunning(); ++i) QCoreApplication::processEvents();
    if (!isRunning()) return;  // nothing animates: time does not matter, and Qt re-bases on the next start
    advance();
    QCoreApplication::processEvents();
    advance();
    _elapsed += ms;
    advance();
    QCoreApplication::processEvents();
  }
  // Qt adds this to the time it had when the driver started, so count from each start.
  qint64 elapsed() const override { return _elapsed - _startedAt; }
  void start() override {
    _startedAt = _elapsed;
    QAnimationDriver::start();
  }

 private:
  qint64 _elapsed = 0;
  qint64 _startedAt = 0;
};

}  // namespace corvantis::testing
