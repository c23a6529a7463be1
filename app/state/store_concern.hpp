#pragma once
// What every concern of the store may ask of the store as a whole (its texts, whether it is disposed,
// the shown page, whether a port is open or a firmware batch runs, the settings values and their save),
// how a concern keeps its values in the settings file, and how it shows its values: read access by
// field name, the field private to the concern.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/backend/servo_bridge.hpp"
#include "app/i18n/app_strings.hpp"
#include "app/state/store_deps.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::state {

using RequestId = ServoRequestId;

// Read access to a store value by its field name, as pages and the harness know it.
#define CORVANTIS_STORE_VALUE(Type, name, ...) \
 public:                                       \
  const Type& name() const { return _##name; } \
                                               \
 private:                                      \
  Type _##name { __VA_ARGS__ }

class Settings;

class StoreContext {
 public:
  virtual const i18n::detail::Lookup& strings() const = 0;
  std::string tr(std::string_view key, const i18n::TextValues& values = {}) const {
    return strings().tr(key, values);
  }
  virtual bool isDisposed() const = 0;
  virtual const std::string& currentView() const = 0;
  virtual bool portOpen() const = 0;
  virtual bool upgrading() const = 0;
  virtual const Settings& settings() const = 0;
  // The settings file is written 250 ms after the last change.
  virtual void saveSettings() = 0;

 protected:
  ~StoreContext() = default;
};

// A concern whose values are kept in the settings file.
class SettingsPart {
 public:
  // Takes the stored values it knows that are valid; keeps its own for the others.
  virtual void loadSettings(const SettingsMap& settings) = 0;
  virtual void saveSettings(SettingsMap& settings) const = 0;
  // Back to the initial values of what "restore defaults" resets.
  virtual void restoreDefaults() = 0;

 protected:
  ~SettingsPart() = default;
};

// The loop's clock in ms.
inline std::int64_t nowMs(const async::EventLoop& loop) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count();
}

}  // namespace corvantis::state
