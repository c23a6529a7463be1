/*
 * Stands in for the store's chart view in tests: each getter returns a public field the test sets
 * directly, and wheel stepping walks a fixed list of seven time divisions. Listeners sit in a
 * shared map keyed by increasing ids. The subscription callback holds only a weak pointer, so
 * running it after the fake is gone does nothing. notify calls a copy of the map, so listeners may
 * subscribe or unsubscribe while being called.
 */
#pragma once
// The store's chart view settings as plain fields; `notify()` plays the store's change notification.

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "app/chart/chart_store_view.hpp"

namespace corvantis::chart {

struct FakeChartStoreView : ChartStoreView {
  std::array<bool, 6> flags{true, true, true, true, true, true};  // position, load, speed, temperature, current, voltage
  std::vector<std::string> order;
  std::string yAxis = "position";
  double width = 1.5;
  bool antiAlias = true;
  bool running = true;
  std::string xDiv = "1s";
  // Every delta passed to stepXDivByWheel is recorded in call order, including zero and deltas on
  // an unknown division.
  std::vector<double> wheelDeltas;

  bool legendPosition() const override { return flags[0]; }
  bool legendLoad() const override { return flags[1]; }
  bool legendSpeed() const override { return flags[2]; }
  bool legendTemperature() const override { return flags[3]; }
  bool legendCurrent() const override { return flags[4]; }
  bool legendVoltage() const override { return flags[5]; }
  std::vector<std::string> seriesDrawOrder() const override { return order; }
  std::string currentYAxisSeries() const override { return yAxis; }
  double lineWidth() const override { return width; }
  bool antiAliasing() const override { return antiAlias; }
  bool debugRunning() const override { return running; }

  // The store's stepping over its seven time divisions, enough for the chart's wheel tests.
  void stepXDivByWheel(double delta) override {
    wheelDeltas.push_back(delta);
    static const std::vector<std::string> divs{"10s", "5s", "2s", "1s", "0.5s", "0.2s", "0.1s"};
    const auto at = std::find(divs.begin(), divs.end(), xDiv);
    // An unknown xDiv or a zero delta changes nothing and sends no notification, though the delta
    // was already recorded.
    if (at == divs.end() || delta == 0) return;
    const auto i = at - divs.begin();
    // One step per call whatever the size: a positive delta moves towards 0.1s and a negative one
    // towards 10s, so from 1s a delta of 3 gives 0.5s.
    const auto next = delta > 0 ? std::min<std::ptrdiff_t>(i + 1, 6) : std::max<std::ptrdiff_t>(i - 1, 0);
    // At either end the clamp leaves the index unchanged, and returning here avoids a notification
    // for a change that did not happen.
    if (next == i) return;
    xDiv = divs[static_cast<std::size_t>(next)];
    notify();
  }

  async::Subscription addListener(std::function<void()> listener) override {
    const int id = _nextId++;
    (*_listeners)[id] = std::move(listener);
    return async::Subscription([weak = std::weak_ptr(_listeners), id] {
      if (auto l = weak.lock()) l->erase(id);
    });
  }
  // Lets tests check that dropped subscriptions really removed their listener.
  std::size_t listenerCount() const { return _listeners->size(); }
  void notify() {
    // Copying the map first keeps the loop valid if a listener erases itself or adds another while
    // it runs.
    const auto snapshot = *_listeners;
    for (const auto& [id, fn] : snapshot) fn();
  }

 private:
  std::shared_ptr<std::map<int, std::function<void()>>> _listeners = std::make_shared<std::map<int, std::function<void()>>>();
  int _nextId = 0;
};

}  // namespace corvantis::chart
