/*
 * Converts the harness's bridge events and store values to and from JSON. Reading goes through the
 * recursive read template, which picks a branch by the target's type at compile time and walks
 * records through their forEachField visitor; write mirrors it for output. eventFromJson checks
 * "id" and "kind", then kindFromJson tries each alternative of the event variant until one's name
 * matches and reads its fields. Store values come from the value overloads, reached through one
 * static name-to-getter table that storeValue looks up and storeValueNames lists.
 */
#include "tools/store_harness/harness_json.hpp"

#include <functional>
#include <limits>
#include <set>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace corvantis::harness {

namespace {

// A record is any type whose forEachField calls a visitor with each field's name and a const
// reference to it; read and write both walk fields this way without naming them.
template <class T>
concept Record = requires(const T& t) { t.forEachField([](std::string_view, const auto&) {}); };

// These traits let read and write reach the optional and vector branches before the record test.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Every reading failure leaves through here as std::invalid_argument, the exception the header
// names for bad input.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// Declared ahead because read and readRecord call each other for nested records.
template <class T>
void read(const Json& json, T& out, const std::string& where);

template <class T>
void readRecord(const Json& json, T& out, const std::string& where) {
  if (!json.is_object()) bad(where + ": expected an object");
  // Counts JSON members that matched a field, so the size check below catches any member left
  // over.
  std::size_t known = 0;
  // The fields are visited through const references of a local, non-const value: writing them is sound.
  out.forEachField([&](std::string_view name, const auto& field) {
    const auto found = json.find(std::string(name));
    // A field missing from the JSON keeps the value it already had.
    if (found == json.end()) return;
    ++known;
    using Field = std::remove_cvref_t<decltype(field)>;
    read(*found, const_cast<Field&>(field), where + "." + std::string(name));
  });
  // An event's top-level object also carries "id" and "kind", which are not fields of the kind.
  // Example: {"id":3,"kind":"k","servoId":1} with one matching field gives 1 + 2 = 3 members and
  // passes; adding "foo" makes 4 and fails.
  const std::size_t allowed = json.contains("id") && where == "event" ? 2 : 0;  // "id" and "kind"
  if (known + allowed != json.size()) bad(where + ": unknown field");
}

template <class T>
void read(const Json& json, T& out, const std::string& where) {
  // bool comes first because std::is_integral_v<bool> is true, and the integer branch would
  // otherwise accept it.
  if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) bad(where + ": expected true or false");
    out = json.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!json.is_number_integer()) bad(where + ": expected an integer");
    if constexpr (std::is_unsigned_v<T>) {
      // For std::uint8_t, a parsed 300 is an unsigned JSON number above 255 and fails; -1 is a
      // signed one below zero and fails too.
      if (json.is_number_unsigned() ? json.get<std::uint64_t>() > std::numeric_limits<T>::max()
                                    : json.get<std::int64_t>() < 0) {
        bad(where + ": out of range");
      }
      out = static_cast<T>(json.get<std::uint64_t>());
    } else {
      out = json.get<T>();
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    // is_number also admits integers, so 5 reads into a double as 5.0.
    if (!json.is_number()) bad(where + ": expected a number");
    out = json.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) bad(where + ": expected a string");
    out = json.get<std::string>();
  } else if constexpr (IsOptional<T>::value) {
    // JSON null empties the optional; any other value is read as the inner type under the same
    // path.
    if (json.is_null()) {
      out.reset();
    } else {
      // Read into a fresh value, so if it throws, out keeps its previous contents.
      typename T::value_type value{};
      read(json, value, where);
      out = std::move(value);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!json.is_array()) bad(where + ": expected an array");
    // Cleared first, so a failure partway leaves only the elements read before it.
    out.clear();
    for (std::size_t i = 0; i < json.size(); ++i) {
      typename T::value_type value{};
      // The path names the index, for example "event.ids[2]", so an error points at the element.
      read(json[i], value, where + "[" + std::to_string(i) + "]");
      out.push_back(std::move(value));
    }
  } else if constexpr (Record<T>) {
    readRecord(json, out, where);
  } else {
    // !sizeof(T) depends on T, so this fires only when a type with no JSON form is actually
    // instantiated.
    static_assert(!sizeof(T), "no JSON form");
  }
}

template <class T>
Json write(const T& value) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<int>(value);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (IsOptional<T>::value) {
    // An empty optional is written as null, the form read turns back into an empty optional.
    return value ? write(*value) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(write(element));
    return out;
  } else if constexpr (Record<T>) {
    Json out = Json::object();
    // Members appear in the order forEachField visits them, since ordered_json keeps insertion
    // order.
    value.forEachField([&](std::string_view name, const auto& field) { out[std::string(name)] = write(field); });
    return out;
  } else {
    static_assert(!sizeof(T), "no JSON form");
  }
}

// Expands a lambda per variant alternative; the first whose static name equals name is read, and
// later ones return at once because kind is set. If none matches, the name is reported as an
// unknown kind.
template <std::size_t... I>
ServoEventKind kindFromJson(const Json& json, const std::string& name, std::index_sequence<I...>) {
  std::optional<ServoEventKind> kind;
  (
      [&] {
        using K = std::variant_alternative_t<I, ServoEventKind::Variant>;
        if (kind || K::name != name) return;
        K value{};
        // The path "event" is what lets readRecord allow the extra "id" and "kind" members.
        readRecord(json, value, "event");
        kind.emplace(std::move(value));
      }(),
      ...);
  if (!kind) bad("event: unknown kind " + name);
  return *kind;
}

// Store values.
template <class T>
Json value(const std::optional<T>& v);
// Declared before any definition so the overloads can call one another, for example an optional of
// a vector of pairs.
template <class T>
Json value(const std::vector<T>& values);
template <class T>
Json value(const std::set<T>& values);
template <class A, class B>
Json value(const std::pair<A, B>& pair);
template <class T>
Json value(const std::shared_ptr<const T>& v);
Json value(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);

Json value(const models::ServoListItem& servo) {
  return Json{{"id", servo.id},         {"model", servo.model}, {"version", servo.version},
              {"position", servo.position}, {"temperature", servo.temperature}, {"load", servo.load},
              {"status", servo.status}};
}
Json value(const models::ParameterState& state) {
  Json out = Json::object();
  // One member per name in models::kParameterFieldNames, each taken through valueOf.
  for (auto name : models::kParameterFieldNames) out[std::string(name)] = state.valueOf(name);
  return out;
}
Json value(const models::FirmwareLogEntry& entry) {
  return Json{{"time", entry.time}, {"message", entry.message}, {"level", entry.level}};
}
Json value(const models::RealtimeFeedback& f) {
  return Json{{"position", f.position}, {"speed", f.speed},     {"load", f.load},     {"voltage", f.voltage},
              {"current", f.current},   {"temperature", f.temperature}, {"target", f.target},
              {"moving", f.moving},     {"status", f.status}};
}
Json value(const models::FirmwareUpgradeReport& report) {
  Json results = Json::array();
  for (const auto& r : report.results()) {
    // An absent servo id or message becomes null; the outcome is written as its name.
    results.push_back(Json{{"servoId", r.servoId ? Json(*r.servoId) : Json(nullptr)},
                           {"outcome", std::string(models::name(r.outcome))},
                           {"message", r.message ? Json(*r.message) : Json(nullptr)}});
  }
  return Json{{"results", results}};
}
// Constrained to numbers and strings, so other types must match one of the specific overloads.
template <class T>
  requires std::is_arithmetic_v<T> || std::is_same_v<T, std::string>
Json value(const T& v) {
  return v;
}
template <class T>
Json value(const std::optional<T>& v) {
  return v ? value(*v) : Json(nullptr);
}
template <class T>
Json value(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(value(v));
  return out;
}
template <class T>
Json value(const std::set<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(value(v));
  return out;
}
template <class A, class B>
Json value(const std::pair<A, B>& pair) {
  return Json::array({value(pair.first), value(pair.second)});
}
template <class T>
Json value(const std::shared_ptr<const T>& v) {
  return v ? value(*v) : Json(nullptr);
}
Json value(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
  // Byte buffers are reported only by size, as {"size": N}, or as null when absent.
  return bytes ? Json{{"size", bytes->size()}} : Json(nullptr);
}

using Getter = std::function<Json(const state::AppStore&)>;

// Built on first use and shared after that; std::less<> lets find take a string_view without
// building a string. The macro maps each name to the store accessor of the same name.
const std::map<std::string, Getter, std::less<>>& getters() {
#define CORVANTIS_VALUE(name) {#name, [](const state::AppStore& s) { return value(s.name()); }}
  static const std::map<std::string, Getter, std::less<>> table{
      CORVANTIS_VALUE(connected),
      CORVANTIS_VALUE(connecting),
      CORVANTIS_VALUE(reconnecting),
      CORVANTIS_VALUE(userDisconnected),
      CORVANTIS_VALUE(currentPort),
      CORVANTIS_VALUE(selectedPort),
      CORVANTIS_VALUE(baudRate),
      CORVANTIS_VALUE(ports),
      CORVANTIS_VALUE(currentView),
      CORVANTIS_VALUE(runtimeSeconds),
      CORVANTIS_VALUE(locale),
      CORVANTIS_VALUE(servos),
      CORVANTIS_VALUE(selectedServoId),
      CORVANTIS_VALUE(scanning),
      CORVANTIS_VALUE(scanCurrentId),
      CORVANTIS_VALUE(scanFoundCount),
      CORVANTIS_VALUE(parameterState),
      {"parameters", [](const state::AppStore& s) { return value(s.parameterState()); }},
      CORVANTIS_VALUE(dirtyParameterFields),
      CORVANTIS_VALUE(parameterBusy),
      CORVANTIS_VALUE(parameterAutoRead),
      CORVANTIS_VALUE(debugRunning),
      CORVANTIS_VALUE(operationMode),
      CORVANTIS_VALUE(torqueOutput),
      CORVANTIS_VALUE(positionSlider),
      CORVANTIS_VALUE(controlTarget),
      CORVANTIS_VALUE(controlSpeed),
      CORVANTIS_VALUE(acceleration),
      CORVANTIS_VALUE(runTime),
      CORVANTIS_VALUE(autoScanStart),
      CORVANTIS_VALUE(autoScanEnd),
      CORVANTIS_VALUE(autoScanDelay),
      CORVANTIS_VALUE(autoStepStart),
      CORVANTIS_VALUE(autoStepEnd),
      CORVANTIS_VALUE(autoStepCount),
      CORVANTIS_VALUE(autoStepDelay),
      CORVANTIS_VALUE(autoScanRunning),
      CORVANTIS_VALUE(autoStepRunning),
      CORVANTIS_VALUE(legendPosition),
      CORVANTIS_VALUE(legendLoad),
      CORVANTIS_VALUE(legendSpeed),
      CORVANTIS_VALUE(legendTemperature),
      CORVANTIS_VALUE(legendCurrent),
      CORVANTIS_VALUE(legendVoltage),
      CORVANTIS_VALUE(currentYAxisSeries),
      CORVANTIS_VALUE(seriesDrawOrder),
      CORVANTIS_VALUE(xDivValue),
      CORVANTIS_VALUE(lineWidth),
      CORVANTIS_VALUE(antiAliasing),
      CORVANTIS_VALUE(dataCacheSize),
      CORVANTIS_VALUE(servoManagementFreq),
      CORVANTIS_VALUE(servoDebugFreq),
      CORVANTIS_VALUE(dataUpdateFreq),
      CORVANTIS_VALUE(smoothing),
      CORVANTIS_VALUE(smoothingFactor),
      CORVANTIS_VALUE(xDivSeconds),
      CORVANTIS_VALUE(chartWindowSeconds),
      CORVANTIS_VALUE(firmwareUpgrading),
      CORVANTIS_VALUE(firmwareBatchProgress),
      CORVANTIS_VALUE(firmwareStatusText),
      CORVANTIS_VALUE(forceUpgrade),
      CORVANTIS_VALUE(eraseNvs),
      CORVANTIS_VALUE(firmwareFileName),
      CORVANTIS_VALUE(firmwareFilePath),
      CORVANTIS_VALUE(firmwareFileBytes),
      CORVANTIS_VALUE(firmwareFileSizeText),
      CORVANTIS_VALUE(firmwareFileParsed),
      CORVANTIS_VALUE(firmwareFileLoading),
      CORVANTIS_VALUE(firmwareFileInfo),
      CORVANTIS_VALUE(firmwareLogs),
      CORVANTIS_VALUE(firmwareReport),
      CORVANTIS_VALUE(firmwareSelection),
      {"firmwareRevision", [](const state::AppStore& s) { return Json(s.firmwareRevision.value()); }},
      {"firmwareBatchStatus", [](const state::AppStore& s) { return Json(s.firmwareBatchStatus()); }},
      {"feedback", [](const state::AppStore& s) { return value(s.feedbackNotifier.value()); }},
      // The chart's raw points: how many, their first and last time, and whether time never goes back.
      {"chartSamples",
       [](const state::AppStore& s) {
         const auto window = s.chartDataSource().rawSamples();
         bool monotonic = true;
         // Checks each adjacent pair; an empty or one-sample window counts as monotonic. Times 1,
         // 3, 2 give false at i = 2.
         for (std::size_t i = 1; i < window.length(); ++i) monotonic = monotonic && window.timeAt(i - 1) <= window.timeAt(i);
         Json out{{"count", window.length()}, {"monotonic", monotonic}, {"generation", s.chartDataSource().generation()}};
         // With no samples, firstT and lastT are JSON null.
         out["firstT"] = window.length() ? Json(window.firstT()) : Json();
         out["lastT"] = window.length() ? Json(window.lastT()) : Json();
         return out;
       }},
      {"toasts",
       [](const state::AppStore& s) {
         Json out = Json::array();
         for (const auto& toast : *s.toastsNotifier.value()) out.push_back(toastToJson(*toast));
         return out;
       }},
  };
#undef CORVANTIS_VALUE
  return table;
}

}  // namespace

ServoEvent eventFromJson(const Json& json) {
  if (!json.is_object()) bad("event: expected an object");
  const auto id = json.find("id");
  const auto kind = json.find("kind");
  // "kind" must be a string here; "id" is checked by read below.
  if (id == json.end() || kind == json.end() || !kind->is_string()) bad("event: needs \"id\" and \"kind\"");
  std::uint64_t requestId = 0;
  // The id goes through the unsigned integer check, so a negative or fractional id throws.
  read(*id, requestId, "event.id");
  return ServoEvent{requestId, kindFromJson(json, kind->get<std::string>(),
                                            std::make_index_sequence<ServoEventKind::kindCount>{})};
}

Json eventToJson(const ServoEvent& event) {
  // "id" and "kind" come first, then the kind's fields in visiting order.
  Json out{{"id", event.requestId}, {"kind", std::string(event.kind.name())}};
  std::visit([&](const auto& kind) { kind.forEachField([&](std::string_view n, const auto& f) { out[std::string(n)] = write(f); }); },
             event.kind.value());
  return out;
}

Json storeValue(const state::AppStore& store, std::string_view name) {
  const auto found = getters().find(name);
  if (found == getters().end()) bad("no store value " + std::string(name));
  return found->second(store);
}

std::vector<std::string> storeValueNames() {
  std::vector<std::string> names;
  // Names come out in the map's sorted order.
  for (const auto& [name, getter] : getters()) names.push_back(name);
  return names;
}

Json toastToJson(const state::Toast& toast) {
  return Json{{"level", std::string(state::toastLevelName(toast.level))}, {"text", toast.message}};
}

}  // namespace corvantis::harness
