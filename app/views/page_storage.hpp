#pragma once
// Values a page keeps across page swaps (a scroll offset), by key; the root owns it, pages are rebuilt.

#include <QScrollArea>
#include <QScrollBar>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvantis::views {

class PageStorage {
 public:
  std::optional<double> read(const std::string& key) const {
    const auto it = _values.find(key);
    return it == _values.end() ? std::nullopt : std::optional<double>(it->second);
  }
  void write(const std::string& key, double value) { _values[key] = value; }

 private:
  std::map<std::string, double> _values;
};

// Keeps the vertical offset of `area` under `key`: the offset kept from the last visit is applied once
// the content is tall enough to hold it, and every later move is written back. The connections belong
// to the scroll bar, so they end with it; `storage` outlives the pages.
inline void keepScrollOffset(QScrollArea& area, PageStorage& storage, std::string key) {
  QScrollBar* bar = area.verticalScrollBar();
  auto pending = std::make_shared<std::optional<double>>(storage.read(key));
  QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar, pending](int, int max) {
    if (*pending && max >= **pending) {
      bar->setValue(static_cast<int>(**pending));
      pending->reset();
    }
  });
  QObject::connect(bar, &QScrollBar::valueChanged, bar, [&storage, pending, key](int value) {
    if (!*pending) storage.write(key, value);
  });
}

}  // namespace corvantis::views
