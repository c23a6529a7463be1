/*
 * Checks the servo event types from the outside: a ServoEventKind holds one of 26 event
 * alternatives, and its name, type number and variant index must agree with one declaration order.
 * The tests then pin the text form each kind prints, field-wise equality and hashing for kinds,
 * events and the plain records they carry, and that lists inside a kind can only be read. The
 * helpers servo, sample and everyKind build fixed values, so two separate calls give equal but
 * distinct objects that the equality and hash tests compare pairwise. A last test round-trips each
 * FirmwareStage through its name.
 */
#include "app/backend/servo_signals.hpp"

#include <gtest/gtest.h>

#include <unordered_set>


namespace corvantis {
namespace {

using K = ServoEventKind;

// Fields in text-form order: id, model, version, position, temperature, load and a status string;
// the Status case in TextForms relies on these exact values.
ServoListItem servo() { return {1, "Unknown", "v1.2", 2048, 36.0, -10, "正常"}; }

// Only position varies, so sample(1) and sample(2) differ in one field; the microsecond stamp is
// the millisecond stamp times 1000 plus 456.
RealtimeSample sample(std::int64_t position) {
  return {1, 1700000000123, 1700000000123456, position, -5, 3, 12.0, 40, 36.5, 2000, true, "正常"};
}

// One of every kind, in declaration order.
std::vector<ServoEventKind> everyKind() {
  // The order must follow the Type enumeration, because HasTheTwentySixKindsInOrder compares index
  // i with the type and the variant index, and the pairwise loops treat position i in two calls as
  // the same value.
  return {K::Ports{{{"COM3"}, {"COM4"}}},
          K::Connected{"COM3", 115200},
          K::Disconnected{},
          K::ConnectionState{true, "COM3", 115200},
          K::ScanStarted{},
          K::ScanProgress{5, 6, 254},
          K::ServoFound{servo()},
          K::ScanComplete{true, {1, 7}, 2},
          K::ScanCancelled{},
          K::Status{servo()},
          K::Parameters{1, ParameterSnapshot{}},
          K::RealtimeStarted{1, 100},
          K::RealtimeSamples{{sample(1), sample(2)}},
          K::RealtimeError{1, 1700000000000, std::nullopt, "通信超时"},
          K::RealtimeStopped{1},
          K::AutoScanStarted{},
          K::AutoScanStopped{},
          K::AutoStepStarted{},
          K::AutoStepStopped{},
          K::OperationComplete{"writePosition"},
          K::FirmwareLoaded{"a.sfw", 4096, "1.2", 3, 3968, 0xDEADBEEF},
          K::FirmwareProgress{"erase", 50.0},
          K::FirmwareBaudNegotiated{1000000, 115200},
          K::FirmwareFinished{false, "校验失败"},
          K::FirmwareCancelRejected{"当前阶段无法取消，固件写入已开始"},
          K::Error{"串口未连接"}};
}

TEST(ServoEventKind, HasTheTwentySixKindsInOrder) {
  const char* names[] = {"ports",           "connected",       "disconnected",      "connectionState",
                         "scanStarted",     "scanProgress",    "servoFound",        "scanComplete",
                         "scanCancelled",   "status",          "parameters",        "realtimeStarted",
                         "realtimeSamples", "realtimeError",   "realtimeStopped",   "autoScanStarted",
                         "autoScanStopped", "autoStepStarted", "autoStepStopped",   "operationComplete",
                         "firmwareLoaded",  "firmwareProgress", "firmwareBaudNegotiated", "firmwareFinished",
                         "firmwareCancelRejected", "error"};
  // Compile-time checks fix the count and make error the last kind, so adding a kind stops this
  // test from building until the names list and everyKind follow.
  static_assert(ServoEventKind::kindCount == 26);
  static_assert(static_cast<int>(K::Type::error) == 25);
  const auto kinds = everyKind();
  ASSERT_EQ(kinds.size(), 26u);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].name(), names[i]);
    EXPECT_EQ(static_cast<std::size_t>(kinds[i].type()), i);
    EXPECT_EQ(kinds[i].value().index(), i);
  }
  EXPECT_TRUE(kinds[1].is<K::Connected>());
  EXPECT_EQ(kinds[1].as<K::Connected>()->baudRate, 115200);
  // as returns a null pointer, rather than throwing, when the kind holds a different alternative.
  EXPECT_EQ(kinds[1].as<K::Error>(), nullptr);
}

TEST(ServoEventKind, TextForms) {
  struct Case {
    ServoEventKind kind;
    const char* text;
  };
  // Each text names the kind, then lists its fields as name: value; absent optionals print null,
  // lists print in brackets, nested records use their own Name(field: value) form and strings are
  // unquoted.
  const Case cases[] = {
      {K::Disconnected{}, "ServoEventKind.disconnected()"},
      {K::Connected{"COM3", 115200}, "ServoEventKind.connected(portName: COM3, baudRate: 115200)"},
      {K::FirmwareProgress{"erase", 100.0}, "ServoEventKind.firmwareProgress(stage: erase, percent: 100.0)"},
      {K::FirmwareProgress{"write", 12.5}, "ServoEventKind.firmwareProgress(stage: write, percent: 12.5)"},
      {K::FirmwareFinished{true, std::nullopt}, "ServoEventKind.firmwareFinished(success: true, error: null)"},
      {K::ConnectionState{false, std::nullopt, std::nullopt},
       "ServoEventKind.connectionState(connected: false, portName: null, baudRate: null)"},
      {K::ScanComplete{true, {1, 7, 253}, 3}, "ServoEventKind.scanComplete(success: true, servos: [1, 7, 253], count: 3)"},
      {K::Ports{}, "ServoEventKind.ports(ports: [])"},
      {K::Ports{{{"COM3"}, {"COM10"}}},
       "ServoEventKind.ports(ports: [SerialPortInfo(portName: COM3, transport: usb), "
       "SerialPortInfo(portName: COM10, transport: usb)])"},
      {K::RealtimeError{2, 1700000000000, std::nullopt, "通信超时"},
       "ServoEventKind.realtimeError(servoId: 2, timestampMs: 1700000000000, timestampUs: null, status: 通信超时)"},
      {K::Status{servo()},
       "ServoEventKind.status(servo: ServoListItem(id: 1, model: Unknown, version: v1.2, position: 2048, "
       "temperature: 36.0, load: -10, status: 正常))"},
      {K::RealtimeSamples{{sample(7)}},
       "ServoEventKind.realtimeSamples(samples: [RealtimeSample(servoId: 1, timestampMs: 1700000000123, "
       "timestampUs: 1700000000123456, position: 7, speed: -5, load: 3, voltage: 12.0, current: 40, "
       "temperature: 36.5, target: 2000, moving: true, status: 正常)])"},
      {K::FirmwareCancelRejected{"当前阶段无法取消，固件写入已开始"},
       "ServoEventKind.firmwareCancelRejected(reason: 当前阶段无法取消，固件写入已开始)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind.toString(), c.text);
  }
  // A ServoEvent wraps its requestId around the kind's own text.
  EXPECT_EQ((ServoEvent{3, K::Error{"x"}}).toString(), "ServoEvent(requestId: 3, kind: ServoEventKind.error(message: x))");
}

TEST(ServoEventKind, RealsPrintWithADecimalDigit) {
  auto percent = [](double v) { return K::FirmwareProgress{"s", v}.toString(); };
  // Reals keep one decimal digit even when whole, so 0.0 and -3.0 keep their point and sign, while
  // a huge value falls back to exponent form.
  EXPECT_EQ(percent(0.0), "ServoEventKind.firmwareProgress(stage: s, percent: 0.0)");
  EXPECT_EQ(percent(-3.0), "ServoEventKind.firmwareProgress(stage: s, percent: -3.0)");
  EXPECT_EQ(percent(0.1), "ServoEventKind.firmwareProgress(stage: s, percent: 0.1)");
  EXPECT_EQ(percent(1e300), "ServoEventKind.firmwareProgress(stage: s, percent: 1e+300)");
}

TEST(ServoEventKind, EqualityIsFieldWise) {
  EXPECT_NE(ServoEventKind(K::ConnectionState{false, std::nullopt, std::nullopt}),
            ServoEventKind(K::ConnectionState{false, "COM3", std::nullopt}));
  EXPECT_EQ(ServoEventKind(K::ConnectionState{false, std::nullopt, std::nullopt}),
            ServoEventKind(K::ConnectionState{false, std::nullopt, std::nullopt}));
  // Port lists compare element by element, so both order and duplicates matter.
  EXPECT_NE(ServoEventKind(K::Ports{{{"COM3"}, {"COM4"}}}), ServoEventKind(K::Ports{{{"COM4"}, {"COM3"}}}));
  EXPECT_NE(ServoEventKind(K::Ports{{{"COM3"}}}), ServoEventKind(K::Ports{{{"COM3"}, {"COM3"}}}));
  // Kinds without fields differ by kind alone.
  EXPECT_NE(ServoEventKind(K::AutoScanStarted{}), ServoEventKind(K::AutoStepStarted{}));
  // Identical field values under different kinds are still unequal.
  EXPECT_NE(ServoEventKind(K::RealtimeStarted{1, 5}), ServoEventKind(K::ScanProgress{1, 5, 0}));
  // Percent compares as a double, so 0.0 and -0.0 are equal.
  EXPECT_EQ(ServoEventKind(K::FirmwareProgress{"s", 0.0}), ServoEventKind(K::FirmwareProgress{"s", -0.0}));

  EXPECT_NE((ServoEvent{1, K::Disconnected{}}), (ServoEvent{2, K::Disconnected{}}));
  EXPECT_EQ((ServoEvent{1, K::Disconnected{}}), (ServoEvent{1, K::Disconnected{}}));

  const auto a = everyKind();
  const auto b = everyKind();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Across all 26 by 26 pairs, a kind equals only the separately built copy at the same
    // position.
    for (std::size_t j = 0; j < b.size(); ++j) EXPECT_EQ(a[i] == b[j], i == j) << a[i].name() << " " << b[j].name();
  }
}

TEST(ServoEventKind, EqualValuesHashEqually) {
  const auto a = everyKind();
  const auto b = everyKind();
  std::unordered_set<std::size_t> hashes;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::hash<ServoEventKind>{}(a[i]), std::hash<ServoEventKind>{}(b[i])) << a[i].name();
    hashes.insert(std::hash<ServoEventKind>{}(a[i]));
  }
  EXPECT_EQ(hashes.size(), a.size());  // not required, but a sign that the kind takes part
  // Since 0.0 and -0.0 compare equal, their hashes must match too.
  EXPECT_EQ(std::hash<ServoEventKind>{}(K::FirmwareProgress{"s", 0.0}),
            std::hash<ServoEventKind>{}(K::FirmwareProgress{"s", -0.0}));
  EXPECT_EQ(std::hash<ServoEvent>{}(ServoEvent{4, a[3]}), std::hash<ServoEvent>{}(ServoEvent{4, b[3]}));

  // ServoEvent works as an unordered_set key, and a one-unit change in baud rate is enough to
  // miss.
  std::unordered_set<ServoEvent> events;
  events.insert(ServoEvent{1, K::Connected{"COM3", 9600}});
  EXPECT_EQ(events.count(ServoEvent{1, K::Connected{"COM3", 9600}}), 1u);
  EXPECT_EQ(events.count(ServoEvent{1, K::Connected{"COM3", 9601}}), 0u);
}

TEST(ServoRecords, SerialPortInfoEqualByName) {
  SerialPortInfo a{"COM3"};
  SerialPortInfo b{"COM3"};
  // transport is not given here and defaults to usb, which also shows in the Ports text forms.
  EXPECT_EQ(a.transport, "usb");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SerialPortInfo>{}(a), std::hash<SerialPortInfo>{}(b));
  EXPECT_NE(a, (SerialPortInfo{"COM4"}));
}

TEST(ServoRecords, RecordsCompareAndHashFieldWise) {
  EXPECT_EQ(sample(1), sample(1));
  EXPECT_NE(sample(1), sample(2));
  EXPECT_EQ(std::hash<RealtimeSample>{}(sample(1)), std::hash<RealtimeSample>{}(sample(1)));
  auto noMicros = sample(1);
  // timestampUs is optional, and an empty one is not equal to a present one.
  noMicros.timestampUs.reset();
  EXPECT_NE(noMicros, sample(1));
  EXPECT_EQ(servo(), servo());
  EXPECT_EQ(std::hash<ServoListItem>{}(servo()), std::hash<ServoListItem>{}(servo()));
  ParameterSnapshot p;
  p.ledAlert = 1;
  // Moving one field away from its default is enough to make the snapshot unequal.
  EXPECT_NE(p, ParameterSnapshot{});
  EXPECT_EQ(std::hash<ParameterSnapshot>{}(p), std::hash<ParameterSnapshot>{}(p));
}

// These concepts test, without running anything, whether an expression compiles for L; used with
// static_assert, they prove which mutations a reference type rejects.
template <class L>
concept CanGrow = requires(L list) { list.push_back(std::declval<typename std::remove_cvref_t<L>::value_type>()); };
template <class L>
concept CanClear = requires(L list) { list.clear(); };
template <class L>
concept CanReplaceElement =
    requires(L list) { list[0] = std::declval<typename std::remove_cvref_t<L>::value_type>(); };
// Asks whether the value returned by kind.value() can be assigned a different alternative.
template <class V>
concept CanReplaceKind = requires(V value) { value = ServoEventKind::Disconnected{}; };

TEST(ServoEventKind, ListsAreReadOnlyThroughTheKind) {
  const ServoEventKind kind = K::Ports{{{"COM3"}}};
  using PortsRef = decltype((kind.as<K::Ports>()->ports));
  using SamplesRef = decltype((kind.as<K::RealtimeSamples>()->samples));
  // decltype of the parenthesised member expression gives the reference type callers actually get,
  // so its constness is checked rather than the member's declared type.
  static_assert(std::is_same_v<PortsRef, const std::vector<SerialPortInfo>&>);
  static_assert(!CanGrow<PortsRef> && !CanClear<PortsRef> && !CanReplaceElement<PortsRef>);
  static_assert(!CanGrow<SamplesRef> && !CanClear<SamplesRef> && !CanReplaceElement<SamplesRef>);
  // The checks above are not vacuous: a plain list allows all of it.
  static_assert(CanGrow<std::vector<SerialPortInfo>&> && CanReplaceElement<std::vector<SerialPortInfo>&>);
  // A kind offers no mutable access to its value: only whole replacement.
  static_assert(!CanReplaceKind<decltype(kind.value())>);
  EXPECT_EQ(kind.as<K::Ports>()->ports.size(), 1u);
}

// The loop assumes stages are numbered from 0 up to completed without gaps; each name must map
// back to the same stage, and lookup by name is case-sensitive.
TEST(FirmwareStage, EachNameReadsBackAsItsStage) {
  for (int i = 0; i <= static_cast<int>(FirmwareStage::completed); ++i) {
    const auto stage = static_cast<FirmwareStage>(i);
    EXPECT_EQ(firmwareStageNamed(firmwareStageName(stage)), stage) << firmwareStageName(stage);
  }
  EXPECT_EQ(firmwareStageName(FirmwareStage::erase), "erase");
  EXPECT_EQ(firmwareStageNamed("Erase"), std::nullopt);
}

}  // namespace
}  // namespace corvantis
