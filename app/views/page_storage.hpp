#pragma once
// Values a page keeps across page swaps (a scroll offset), by key; the root owns it, pages are rebuilt.

#include <map>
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

}  // namespace corvantis::views
