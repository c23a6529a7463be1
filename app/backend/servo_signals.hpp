/*
 * Text form and hashing are both driven by each record's and kind's forEachField, which hands
 * every field's name and value, in order, to a callback; the detail helpers then choose an
 * overload by the field's type. A field added to a struct but not to its forEachField still takes
 * part in the defaulted ==, but it is missing from toString and hash. Records hash by exclusive-or
 * of their fields, kinds by an ordered combine seeded with their variant index, and an event by
 * exclusive-or of its request id hash and its kind hash. The std::hash specialisations at the end
 * let record-typed fields reach recordHash through the generic signalHash.
 */
#pragma once
// The values in which the servo bridge answers: a ServoEvent is a request id and one ServoEventKind,
// a closed set of 26 kinds, and the records they carry. All are plain values with field-wise
// equality, std::hash and a diagnostic text form; the kinds are read only through const access, so a
// held event (its lists included) cannot be changed, only replaced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/hash.hpp"

namespace corvantis {

namespace detail {

// Text form of one value: texts plain, integers in decimal, reals with at least one decimal digit,
// booleans as true/false, absent values as null, lists in square brackets, records by toString().
void appendSignalValue(std::string& out, const std::string& value);
void appendSignalValue(std::string& out, bool value);
void appendSignalValue(std::string& out, double value);
void appendSignalValue(std::string& out, std::int64_t value);
void appendSignalValue(std::string& out, std::uint64_t value);
void appendSignalValue(std::string& out, std::uint8_t value);
// Picked for any type with toString, such as the records and kinds; the non-template overloads
// above take precedence for exact scalar types.
template <class T>
  requires requires(const T& t) { t.toString(); }
void appendSignalValue(std::string& out, const T& value) {
  out += value.toString();
}
template <class T>
void appendSignalValue(std::string& out, const std::optional<T>& value) {
  // An absent value prints as null, and a present one prints as the value itself with no wrapper.
  if (value) {
    appendSignalValue(out, *value);
  } else {
    out += "null";
  }
}
template <class T>
void appendSignalValue(std::string& out, const std::vector<T>& values) {
  // An empty list gives "[]", and {1, 2} gives "[1, 2]".
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    appendSignalValue(out, values[i]);
  }
  out += ']';
}

// "<prefix><name>(field: value, ...)" over a value's forEachField.
template <class T>
std::string signalText(std::string_view prefix, std::string_view name, const T& value) {
  // For example "ServoEventKind." + "error" with one field gives "ServoEventKind.error(message:
  // x)", and a kind without fields gives "ServoEventKind.disconnected()".
  std::string out(prefix);
  out += name;
  out += '(';
  bool first = true;
  // first suppresses the separator before the first field only.
  value.forEachField([&](std::string_view field, const auto& fieldValue) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    appendSignalValue(out, fieldValue);
  });
  out += ')';
  return out;
}

// Hash of one value, consistent with ==: 0.0 and -0.0 hash alike, lists element by element in order.
std::size_t signalHash(double value);
template <class T>
std::size_t signalHash(const T& value);
template <class T>
std::size_t signalHash(const std::optional<T>& value) {
  // An absent value hashes to a fixed constant, and a present one hashes as the bare value.
  return value ? signalHash(*value) : std::size_t{0x9e3779b9};
}
template <class T>
std::size_t signalHash(const std::vector<T>& values) {
  // Seeded with the length, so an empty list hashes to 0. Elements are combined in order, so [1,
  // 2] and [2, 1] can differ.
  std::size_t seed = values.size();
  for (const auto& v : values) seed = hashCombine(seed, signalHash(v));
  return seed;
}
template <class T>
std::size_t signalHash(const T& value) {
  return std::hash<T>{}(value);
}

// Records hash as the exclusive-or of their fields' hashes.
template <class T>
std::size_t recordHash(const T& value) {
  // Exclusive-or does not depend on field order; a record with no fields would hash to 0.
  std::size_t h = 0;
  value.forEachField([&](std::string_view, const auto& field) { h ^= signalHash(field); });
  return h;
}

// Kinds hash as their index combined with their fields in order.
template <class T>
std::size_t orderedHash(std::size_t seed, const T& value) {
  // With no fields, the result is the seed itself: Disconnected, index 2, hashes to 2.
  value.forEachField([&](std::string_view, const auto& field) { seed = hashCombine(seed, signalHash(field)); });
  return seed;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------
// Records

// One servo as the bridge reports it (the store keeps its own entry type, models::ServoListItem).
struct ServoListItem {
  std::int64_t id = 0;
  std::string model;    // "Unknown" for an unknown model code or a failed read
  std::string version;  // "v<major>.<minor>", "v0.0" when the read failed
  std::int64_t position = 0;
  double temperature = 0.0;
  std::int64_t load = 0;
  std::string status;  // status text of the flag byte

  // Compares every field, including temperature as an exact double.
  bool operator==(const ServoListItem&) const = default;
  std::string toString() const { return detail::signalText("", "ServoListItem", *this); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id), f("model", model), f("version", version), f("position", position);
    f("temperature", temperature), f("load", load), f("status", status);
  }
};

struct SerialPortInfo {
  std::string portName;
  // Defaults to "usb" when a port is built without naming its transport.
  std::string transport = "usb";

  bool operator==(const SerialPortInfo&) const = default;
  std::string toString() const { return detail::signalText("", "SerialPortInfo", *this); }
  template <class F>
  void forEachField(F&& f) const {
    f("portName", portName), f("transport", transport);
  }
};

// One reading of one servo's real-time block.
struct RealtimeSample {
  std::int64_t servoId = 0;
  std::uint64_t timestampMs = 0;              // reception, ms since the Unix epoch
  std::optional<std::int64_t> timestampUs;   // the same instant in µs, when the link gives it
  std::int64_t position = 0;
  std::int64_t speed = 0;
  std::int64_t load = 0;
  double voltage = 0.0;  // volts
  std::int64_t current = 0;
  double temperature = 0.0;
  std::int64_t target = 0;
  bool moving = false;
  // Text, as in ServoListItem.status.
  std::string status;

  bool operator==(const RealtimeSample&) const = default;
  std::string toString() const { return detail::signalText("", "RealtimeSample", *this); }
  template <class F>
  void forEachField(F&& f) const {
    f("servoId", servoId), f("timestampMs", timestampMs), f("timestampUs", timestampUs);
    f("position", position), f("speed", speed), f("load", load), f("voltage", voltage);
    f("current", current), f("temperature", temperature), f("target", target), f("moving", moving);
    f("status", status);
  }
};

// The 23 parameter values of one servo, in the order of the store's parameter model.
struct ParameterSnapshot {
  std::int64_t servoId = 0;
  std::int64_t baudrate = 0;
  std::int64_t runningMode = 0;
  std::int64_t minStartupForce = 0;
  std::int64_t maxOutputPower = 0;
  std::int64_t positionCorrection = 0;
  std::int64_t minAngleLimit = 0;
  std::int64_t maxAngleLimit = 0;
  std::int64_t positionP = 0;
  std::int64_t positionI = 0;
  std::int64_t positionD = 0;
  std::int64_t velocityLoopP = 0;
  std::int64_t velocityLoopI = 0;
  std::int64_t voltageUpperLimit = 0;
  std::int64_t voltageLowerLimit = 0;
  std::int64_t overCurrentThreshold = 0;
  std::int64_t overCurrentTime = 0;
  std::int64_t temperatureUpperLimit = 0;
  std::int64_t overloadThreshold = 0;
  std::int64_t overloadTime = 0;
  std::int64_t overloadTorque = 0;
  std::int64_t protectionControl = 0;
  std::int64_t ledAlert = 0;

  bool operator==(const ParameterSnapshot&) const = default;
  std::string toString() const { return detail::signalText("", "ParameterSnapshot", *this); }
  template <class F>
  void forEachField(F&& f) const {
    // Visits the fields in declaration order, which is also their order in toString.
    f("servoId", servoId), f("baudrate", baudrate), f("runningMode", runningMode);
    f("minStartupForce", minStartupForce), f("maxOutputPower", maxOutputPower);
    f("positionCorrection", positionCorrection), f("minAngleLimit", minAngleLimit);
    f("maxAngleLimit", maxAngleLimit), f("positionP", positionP), f("positionI", positionI);
    f("positionD", positionD), f("velocityLoopP", velocityLoopP), f("velocityLoopI", velocityLoopI);
    f("voltageUpperLimit", voltageUpperLimit), f("voltageLowerLimit", voltageLowerLimit);
    f("overCurrentThreshold", overCurrentThreshold), f("overCurrentTime", overCurrentTime);
    f("temperatureUpperLimit", temperatureUpperLimit), f("overloadThreshold", overloadThreshold);
    f("overloadTime", overloadTime), f("overloadTorque", overloadTorque);
    f("protectionControl", protectionControl), f("ledAlert", ledAlert);
  }
};

// The stages of a firmware upgrade, in the order a run goes through them ("retry" opens every attempt
// after the first).
enum class FirmwareStage { parse, connect, handshake, erase, write, verify, execute, reconnect, retry, completed };
// The stage's name in FirmwareProgress, and back; a name of no stage gives none.
std::string_view firmwareStageName(FirmwareStage stage);
// Inverse of firmwareStageName; see the definition for the lookup.
std::optional<FirmwareStage> firmwareStageNamed(std::string_view name);

// ---------------------------------------------------------------------------------------------------
// Event kinds

// Declares one kind: its name in the text form and its fields, in order.
#define CORVANTIS_SERVO_EVENT_KIND(Type, kindName)                          \
  static constexpr std::string_view name = kindName;                        \
  bool operator==(const Type&) const = default;                             \
  std::string toString() const { return detail::signalText("ServoEventKind.", name, *this); }

// Holds exactly one of the kinds in a std::variant. There is no default constructor, so a
// ServoEventKind always carries a real kind, and each kind's name, equality and text form come
// from the macro above.
class ServoEventKind {
 public:
  struct Ports {
    std::vector<SerialPortInfo> ports;
    CORVANTIS_SERVO_EVENT_KIND(Ports, "ports")
    template <class F> void forEachField(F&& f) const { f("ports", ports); }
  };
  struct Connected {
    // The port the bridge connected on, paired with the baud rate it used.
    std::string portName;
    std::int64_t baudRate = 0;
    CORVANTIS_SERVO_EVENT_KIND(Connected, "connected")
    template <class F> void forEachField(F&& f) const { f("portName", portName), f("baudRate", baudRate); }
  };
  struct Disconnected {
    CORVANTIS_SERVO_EVENT_KIND(Disconnected, "disconnected")
    template <class F> void forEachField(F&&) const {}
  };
  struct ConnectionState {
    bool connected = false;
    // Both fields are optional, so a disconnected state can leave them absent.
    std::optional<std::string> portName;
    std::optional<std::int64_t> baudRate;
    CORVANTIS_SERVO_EVENT_KIND(ConnectionState, "connectionState")
    template <class F> void forEachField(F&& f) const {
      f("connected", connected), f("portName", portName), f("baudRate", baudRate);
    }
  };
  struct ScanStarted {
    CORVANTIS_SERVO_EVENT_KIND(ScanStarted, "scanStarted")
    template <class F> void forEachField(F&&) const {}
  };
  struct ScanProgress {
    std::int64_t currentScanId = 0;  // the ID being probed
    std::int64_t current = 0;        // that ID plus 1
    std::int64_t total = 0;          // 254
    CORVANTIS_SERVO_EVENT_KIND(ScanProgress, "scanProgress")
    template <class F> void forEachField(F&& f) const {
      f("currentScanId", currentScanId), f("current", current), f("total", total);
    }
  };
  struct ServoFound {
    ServoListItem servo;
    CORVANTIS_SERVO_EVENT_KIND(ServoFound, "servoFound")
    template <class F> void forEachField(F&& f) const { f("servo", servo); }
  };
  struct ScanComplete {
    bool success = true;
    // Printed as decimal numbers through the uint8_t overload, for example [1, 5].
    std::vector<std::uint8_t> servos;  // the IDs found, in scan order
    std::int64_t count = 0;
    CORVANTIS_SERVO_EVENT_KIND(ScanComplete, "scanComplete")
    template <class F> void forEachField(F&& f) const {
      f("success", success), f("servos", servos), f("count", count);
    }
  };
  struct ScanCancelled {
    CORVANTIS_SERVO_EVENT_KIND(ScanCancelled, "scanCancelled")
    template <class F> void forEachField(F&&) const {}
  };
  struct Status {
    ServoListItem servo;
    CORVANTIS_SERVO_EVENT_KIND(Status, "status")
    template <class F> void forEachField(F&& f) const { f("servo", servo); }
  };
  struct Parameters {
    std::int64_t servoId = 0;
    // Carries its own servoId as well as the one in this kind.
    ParameterSnapshot snapshot;
    CORVANTIS_SERVO_EVENT_KIND(Parameters, "parameters")
    template <class F> void forEachField(F&& f) const { f("servoId", servoId), f("snapshot", snapshot); }
  };
  struct RealtimeStarted {
    std::int64_t servoId = 0;
    std::int64_t frequencyHz = 0;  // after limiting to 1..1000
    CORVANTIS_SERVO_EVENT_KIND(RealtimeStarted, "realtimeStarted")
    template <class F> void forEachField(F&& f) const { f("servoId", servoId), f("frequencyHz", frequencyHz); }
  };
  struct RealtimeSamples {
    // One event can carry several samples, and the list may be empty.
    std::vector<RealtimeSample> samples;
    CORVANTIS_SERVO_EVENT_KIND(RealtimeSamples, "realtimeSamples")
    template <class F> void forEachField(F&& f) const { f("samples", samples); }
  };
  struct RealtimeError {
    std::int64_t servoId = 0;
    std::uint64_t timestampMs = 0;
    std::optional<std::int64_t> timestampUs;
    // Text describing the failed reading, sent in place of a sample.
    std::string status;
    CORVANTIS_SERVO_EVENT_KIND(RealtimeError, "realtimeError")
    template <class F> void forEachField(F&& f) const {
      f("servoId", servoId), f("timestampMs", timestampMs), f("timestampUs", timestampUs), f("status", status);
    }
  };
  struct RealtimeStopped {
    std::int64_t servoId = 0;
    CORVANTIS_SERVO_EVENT_KIND(RealtimeStopped, "realtimeStopped")
    template <class F> void forEachField(F&& f) const { f("servoId", servoId); }
  };
  struct AutoScanStarted {
    CORVANTIS_SERVO_EVENT_KIND(AutoScanStarted, "autoScanStarted")
    template <class F> void forEachField(F&&) const {}
  };
  struct AutoScanStopped {
    CORVANTIS_SERVO_EVENT_KIND(AutoScanStopped, "autoScanStopped")
    template <class F> void forEachField(F&&) const {}
  };
  struct AutoStepStarted {
    CORVANTIS_SERVO_EVENT_KIND(AutoStepStarted, "autoStepStarted")
    template <class F> void forEachField(F&&) const {}
  };
  struct AutoStepStopped {
    CORVANTIS_SERVO_EVENT_KIND(AutoStepStopped, "autoStepStopped")
    template <class F> void forEachField(F&&) const {}
  };
  struct OperationComplete {
    // Free text; the kind does not check it against any list.
    std::string operation;  // the BridgeOperation's name, e.g. "writePosition"
    CORVANTIS_SERVO_EVENT_KIND(OperationComplete, "operationComplete")
    template <class F> void forEachField(F&& f) const { f("operation", operation); }
  };
  struct FirmwareLoaded {
    std::string fileName;
    std::int64_t fileSizeBytes = 0;
    std::string firmwareVersion;  // "<major>.<minor>"
    std::int64_t hardwareVersion = 0;
    std::int64_t firmwareSizeBytes = 0;
    // Held as a signed 64-bit value, which fits any 32-bit checksum.
    std::int64_t crc32 = 0;
    CORVANTIS_SERVO_EVENT_KIND(FirmwareLoaded, "firmwareLoaded")
    template <class F> void forEachField(F&& f) const {
      f("fileName", fileName), f("fileSizeBytes", fileSizeBytes), f("firmwareVersion", firmwareVersion);
      f("hardwareVersion", hardwareVersion), f("firmwareSizeBytes", firmwareSizeBytes), f("crc32", crc32);
    }
  };
  struct FirmwareProgress {
    std::string stage;  // firmwareStageName of the stage
    double percent = 0.0;
    CORVANTIS_SERVO_EVENT_KIND(FirmwareProgress, "firmwareProgress")
    template <class F> void forEachField(F&& f) const { f("stage", stage), f("percent", percent); }
  };
  struct FirmwareBaudNegotiated {
    std::int64_t requested = 0;
    // The requested and effective rates may differ; both are reported.
    std::int64_t effective = 0;
    CORVANTIS_SERVO_EVENT_KIND(FirmwareBaudNegotiated, "firmwareBaudNegotiated")
    template <class F> void forEachField(F&& f) const { f("requested", requested), f("effective", effective); }
  };
  struct FirmwareFinished {
    bool success = false;
    std::optional<std::string> error;  // absent on success
    CORVANTIS_SERVO_EVENT_KIND(FirmwareFinished, "firmwareFinished")
    template <class F> void forEachField(F&& f) const { f("success", success), f("error", error); }
  };
  struct FirmwareCancelRejected {
    // Why a cancel was refused, in free text.
    std::string reason;
    CORVANTIS_SERVO_EVENT_KIND(FirmwareCancelRejected, "firmwareCancelRejected")
    template <class F> void forEachField(F&& f) const { f("reason", reason); }
  };
  struct Error {
    // The one kind used for a failed request of any operation.
    std::string message;
    CORVANTIS_SERVO_EVENT_KIND(Error, "error")
    template <class F> void forEachField(F&& f) const { f("message", message); }
  };

  // The kinds in declaration order; Type names the same order for switch statements.
  using Variant = std::variant<Ports, Connected, Disconnected, ConnectionState, ScanStarted, ScanProgress,
                               ServoFound, ScanComplete, ScanCancelled, Status, Parameters, RealtimeStarted,
                               RealtimeSamples, RealtimeError, RealtimeStopped, AutoScanStarted,
                               AutoScanStopped, AutoStepStarted, AutoStepStopped, OperationComplete,
                               FirmwareLoaded, FirmwareProgress, FirmwareBaudNegotiated, FirmwareFinished,
                               FirmwareCancelRejected, Error>;
  // type() casts the variant index straight to this enum, so these must stay in the same order as
  // Variant; for example, index 2 is disconnected. Adding a kind means adding it to both lists at
  // the same position.
  enum class Type {
    ports,
    connected,
    disconnected,
    connectionState,
    scanStarted,
    scanProgress,
    servoFound,
    scanComplete,
    scanCancelled,
    status,
    parameters,
    realtimeStarted,
    realtimeSamples,
    realtimeError,
    realtimeStopped,
    autoScanStarted,
    autoScanStopped,
    autoStepStarted,
    autoStepStopped,
    operationComplete,
    firmwareLoaded,
    firmwareProgress,
    firmwareBaudNegotiated,
    firmwareFinished,
    firmwareCancelRejected,
    error,
  };
  // 26, one for each alternative of Variant.
  static constexpr std::size_t kindCount = std::variant_size_v<Variant>;

  template <class K>
  static constexpr bool isKind = []<class... Ks>(std::variant<Ks...>*) {
    return (std::is_same_v<K, Ks> || ...);
  }(static_cast<Variant*>(nullptr));

  template <class K>
    requires isKind<std::remove_cvref_t<K>>
  ServoEventKind(K&& kind) : _value(std::forward<K>(kind)) {}  // implicit: any kind is a ServoEventKind

  // Goes through the variant index; see the order rule on Type.
  Type type() const { return static_cast<Type>(_value.index()); }
  std::string_view name() const;

  template <class K>
  bool is() const {
    // Is exact-type only: K must be one of the kinds, with no qualifiers.
    return std::holds_alternative<K>(_value);
  }
  // The kind as K, or nullptr when it is another kind.
  template <class K>
  const K* as() const {
    return std::get_if<K>(&_value);
  }
  // For std::visit over every kind, as the member definitions do.
  const Variant& value() const { return _value; }

  // Equal only when both hold the same kind and that kind's fields compare equal.
  bool operator==(const ServoEventKind&) const = default;
  std::size_t hash() const;
  // "ServoEventKind.<name>(<field>: <value>, ...)"; for diagnostics only.
  std::string toString() const;

 private:
  Variant _value;
};

#undef CORVANTIS_SERVO_EVENT_KIND

// ---------------------------------------------------------------------------------------------------
// Events

struct ServoEvent {
  std::uint64_t requestId = 0;
  // ServoEventKind has no default constructor, so a ServoEvent must be initialised with a kind, as
  // in ServoEvent{id, ServoEventKind::Error{"..."}}.
  ServoEventKind kind;

  // Compares the request id and then the kind.
  bool operator==(const ServoEvent&) const = default;
  std::string toString() const;
};

}  // namespace corvantis

// Lets a ServoListItem field, such as ServoFound::servo, be hashed by the generic signalHash
// through recordHash; the three specialisations that follow do the same for the other records.
template <>
struct std::hash<corvantis::ServoListItem> {
  std::size_t operator()(const corvantis::ServoListItem& v) const { return corvantis::detail::recordHash(v); }
};
template <>
struct std::hash<corvantis::SerialPortInfo> {
  std::size_t operator()(const corvantis::SerialPortInfo& v) const { return corvantis::detail::recordHash(v); }
};
template <>
struct std::hash<corvantis::RealtimeSample> {
  std::size_t operator()(const corvantis::RealtimeSample& v) const { return corvantis::detail::recordHash(v); }
};
template <>
struct std::hash<corvantis::ParameterSnapshot> {
  std::size_t operator()(const corvantis::ParameterSnapshot& v) const { return corvantis::detail::recordHash(v); }
};
template <>
struct std::hash<corvantis::ServoEventKind> {
  // Lets ServoEventKind be used as an unordered key.
  std::size_t operator()(const corvantis::ServoEventKind& v) const { return v.hash(); }
};
template <>
struct std::hash<corvantis::ServoEvent> {
  std::size_t operator()(const corvantis::ServoEvent& v) const {
    // Exclusive-or of the two hashes, so the request id and the kind each change the result.
    return std::hash<std::uint64_t>{}(v.requestId) ^ v.kind.hash();
  }
};
