// The bridge on the manual clock against a scripted link and servo bus.
#include "app/backend/serial/bridge/serial_servo_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_serial_link.hpp"
#include "tests/support/fake_servo_bus.hpp"
#include "tests/support/recorded.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeSerialLink;
using corvantis::testing::FakeServoBus;
using corvantis::testing::lastOf;
using Kind = ServoEventKind;

// Fixture with one fake link shared by the servo bus and the bridge. Every event is stored with
// its delivery time on the manual clock.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : link(std::make_shared<FakeSerialLink>(loop)),
        bus(*link, 1ms),
        bridge(link, SerialHostClock(loop, {})),
        subscription(bridge.events().listen([this](const ServoEvent& e) {
          events.push_back(e);
          times.push_back(loop.now());
          if (onEvent) onEvent(e);
        })) {
    // Wraps the write hook that is present once the bus is built. Each write's time is recorded
    // before it is passed on, so writeTimes lines up index by index with link->writes.
    auto toBus = link->onWrite;
    link->onWrite = [this, toBus](const SerialBytes& bytes) {
      writeTimes.push_back(loop.now());
      toBus(bytes);
    };
  }

  // The 10 s advance is longer than any deadline or pause these tests use.
  ~BridgeTest() override {
    // Let every session see its stop and every job end before the bridge goes.
    bridge.disconnect();
    loop.advance(10s);
  }

  void connect() {
    bridge.connect("COM3", 1000000);
    loop.runUntilIdle();
    events.clear();
    times.clear();
  }

  // The kinds of the events received, as text, for compact expectations.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::to_string(e.requestId) + " " + e.kind.toString());
    return out;
  }

  template <class K>
  std::vector<ServoEvent> only() const {
    std::vector<ServoEvent> out;
    for (const auto& e : events)
      if (e.kind.is<K>()) out.push_back(e);
    return out;
  }

  // Returns the message of the latest error event, or "" when there is none.
  std::string lastError() const {
    auto errors = only<Kind::Error>();
    return errors.empty() ? "" : errors.back().kind.as<Kind::Error>()->message;
  }

  async::ManualLoop loop;
  std::shared_ptr<FakeSerialLink> link;
  FakeServoBus bus;
  SerialServoBridge bridge;
  std::vector<ServoEvent> events;
  std::vector<async::Duration> times;  // when each event was delivered
  std::vector<async::Duration> writeTimes;  // when each of link->writes was written
  // Runs on each event delivered: stops sessions whose reads never leave the loop idle.
  std::function<void(const ServoEvent&)> onEvent;
  async::Subscription subscription;
};

// Ids are handed out when each call is made, starting at 1. No event is delivered until the loop
// runs. The scan is refused because connect has not run yet. Ports keep their listed order and
// letter case.
TEST_F(BridgeTest, IdsCountUpInCallOrderAndEventsArriveAfterTheCall) {
  link->ports = {"COM2", "com3", "COM10"};
  EXPECT_EQ(bridge.refreshPorts(), 1u);
  EXPECT_EQ(bridge.connect("COM3", 1000000), 2u);
  EXPECT_EQ(bridge.startScan(), 3u);  // the port is not open yet: an error job
  EXPECT_EQ(bridge.cancelScan(), 4u);
  EXPECT_EQ(bridge.checkConnection(), 5u);
  EXPECT_TRUE(events.empty());
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "1 ServoEventKind.ports(ports: [SerialPortInfo(portName: COM2, transport: usb), "
                         "SerialPortInfo(portName: com3, transport: usb), SerialPortInfo(portName: COM10, transport: usb)])",
                         "2 ServoEventKind.connected(portName: COM3, baudRate: 1000000)",
                         "3 ServoEventKind.error(message: 未连接到串口，无法扫描舵机)",
                         "4 ServoEventKind.scanCancelled()",
                         "5 ServoEventKind.connectionState(connected: true, portName: COM3, baudRate: 1000000)",
                     }));
}

// The link's failure text follows the bridge's own prefix and "Bad state: ". Ids go on counting
// across failures, so the next refresh is id 3 and, with no ports listed, reports an empty list.
TEST_F(BridgeTest, ConnectionFailuresBecomeErrorEventsWithTheLinksText) {
  link->listFailure = "QueryDosDeviceW 失败（错误码 6）";
  bridge.refreshPorts();
  link->openFailure = "无法打开串口 COM7（错误码 2）";
  bridge.connect("COM7", 115200);
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "1 ServoEventKind.error(message: 获取串口列表失败: Bad state: QueryDosDeviceW 失败（错误码 6）)",
                         "2 ServoEventKind.error(message: 无法打开串口 COM7: Bad state: 无法打开串口 COM7（错误码 2）)",
                     }));
  link->listFailure.reset();
  events.clear();
  bridge.refreshPorts();
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"3 ServoEventKind.ports(ports: [])"}));
}

// The 40 ms reply misses the 30 ms deadline, so the error is delivered at 30 ms. The late reply
// then waits on the link. The next transaction clears it before writing, so its parameters come
// from the fresh reply and nothing is left unread.
TEST_F(BridgeTest, ALateReplyTimesOutAndIsPurgedByTheNextTransaction) {
  connect();
  bus.add(1).replyDelay = 40ms;
  bridge.readAllParameters(1);
  loop.advance(35ms);
  EXPECT_EQ(lastError(), "参数读取失败 - 舵机1: 等待响应超时");
  // The 30 ms deadline counts from after the write.
  EXPECT_EQ(times.back(), 30ms);
  loop.advance(10ms);  // the late reply has arrived and waits unread
  EXPECT_GT(link->pendingBytes(), 0u);
  bus.servo(1).replyDelay = 1ms;
  bridge.readAllParameters(1);
  loop.advance(5ms);
  ASSERT_EQ(only<Kind::Parameters>().size(), 1u);
  EXPECT_EQ(only<Kind::Parameters>()[0].kind.as<Kind::Parameters>()->snapshot.servoId, 1);
  EXPECT_EQ(link->pendingBytes(), 0u);
}

// The first read ends at 29 ms. The retry is given the 1 ms left of the 30 ms deadline, and the
// reply at 29.5 ms is caught.
TEST_F(BridgeTest, AReadThatEndsEarlyIsReadAgainUntilTheDeadline) {
  connect();
  bus.add(1).replyDelay = 29500us;
  link->shortReads = 1;  // the first read gives up at 29 ms
  bridge.readAllParameters(1);
  loop.advance(35ms);
  ASSERT_EQ(only<Kind::Parameters>().size(), 1u);
  EXPECT_EQ(lastOf(link->readTimeouts), 1ms);
}

// Each case runs for 100 ms, well past the 30 ms deadline. events is cleared before each case, so
// lastError is "" exactly when the case produced no error.
TEST_F(BridgeTest, RepliesAreChosenByTheRulesOfTheBus) {
  connect();
  struct Case {
    const char* name;
    std::function<void(corvantis::testing::FakeServo&)> setUp;
    std::function<void()> request;
    std::string expected;  // error text, or "" for success
  };
  const std::vector<Case> cases = {
      {"reply from another ID is ignored until the deadline",
       [](auto& s) { s.replyAsId = 2; }, [&] { bridge.readAllParameters(1); },
       "参数读取失败 - 舵机1: 等待响应超时"},
      {"short read", [](auto& s) { s.truncateDataTo = 9; }, [&] { bridge.readAllParameters(1); },
       "参数读取失败 - 舵机1: 读取数据长度不足: 期望40字节, 实际9字节"},
      {"write rejected by the servo", [](auto& s) { s.errorByte = 4; },
       [&] { bridge.writeParameter(1, 42, {0x10, 0x00}); },
       "参数写入失败 - 舵机1, 地址0x2A: 舵机错误代码: 4"},
      {"silent servo on a write", [](auto& s) { s.silent = true; }, [&] { bridge.writeParameter(1, 42, {1}); },
       "参数写入失败 - 舵机1, 地址0x2A: 等待响应超时"},
      {"a READ reply's error byte is not examined", [](auto& s) { s.errorByte = 0x20; },
       [&] { bridge.readAllParameters(1); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    bus.add(1);
    c.setUp(bus.servo(1));
    c.request();
    loop.advance(100ms);
    EXPECT_EQ(lastError(), c.expected);
    // A success case must also deliver exactly one parameter snapshot.
    if (c.expected.empty()) {
      EXPECT_EQ(only<Kind::Parameters>().size(), 1u);
    }
  }
}

// connect took id 1, so the write reports under id 2, and register 21 holds 77.
TEST_F(BridgeTest, WriteParameterChangesTheRegistersAndCompletes) {
  connect();
  bus.add(1);
  bridge.writeParameter(1, 21, {77});
  loop.advance(10ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"2 ServoEventKind.operationComplete(operation: writeParameter)"}));
  EXPECT_EQ(bus.servo(1).registers[21], 77);
}

// 0x21 sets bits 0 and 5. Status reads report a servo that does not answer as a status event with
// zero fields and a timeout status, never as an error.
TEST_F(BridgeTest, ReadStatusNeverFails) {
  connect();
  bus.add(1).registers[65] = 0x21;  // voltage and overload flags: the lowest bit names it
  bridge.readStatus(1);
  bridge.readStatus(9);  // nobody answers
  loop.advance(100ms);
  ASSERT_EQ(only<Kind::Status>().size(), 2u);
  EXPECT_EQ(only<Kind::Status>()[0].kind.toString(),
            "ServoEventKind.status(servo: ServoListItem(id: 1, model: Unknown, version: v3.7, position: 2048, "
            "temperature: 35.0, load: 0, status: 电压异常))");
  EXPECT_EQ(only<Kind::Status>()[1].kind.toString(),
            "ServoEventKind.status(servo: ServoListItem(id: 9, model: Unknown, version: v0.0, position: 0, "
            "temperature: 0.0, load: 0, status: 通信超时))");
}

// The ACTION frame is FF FF, id 3, length 2, instruction 5 and a checksum. 3 + 2 + 5 = 0x0A, and
// its low byte inverted gives 0xF5.
TEST_F(BridgeTest, ExecuteActionNeedsOnlyAnOpenPort) {
  bridge.executeAction(3);
  loop.runUntilIdle();
  EXPECT_EQ(lastError(), "ACTION指令执行失败 - 舵机3: 串口未连接");
  connect();
  bridge.executeAction(3);
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"3 ServoEventKind.operationComplete(operation: executeAction)"}));
  EXPECT_EQ(link->writes.back(), (SerialBytes{0xFF, 0xFF, 0x03, 0x02, 0x05, 0xF5}));
}

// The scan asks IDs 0 to 253, giving 254 progress events. It reports found servos in ID order, and
// every event carries the scan's id.
TEST_F(BridgeTest, ScanFindsTheServosInOrder) {
  connect();
  bus.add(1);
  bus.add(5);
  const auto id = bridge.startScan();
  loop.advance(20s);
  const auto progress = only<Kind::ScanProgress>();
  ASSERT_EQ(progress.size(), 254u);
  EXPECT_EQ(progress.back().kind.toString(), "ServoEventKind.scanProgress(currentScanId: 253, current: 254, total: 254)");
  const auto found = only<Kind::ServoFound>();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind.as<Kind::ServoFound>()->servo.id, 1);
  EXPECT_EQ(found[1].kind.as<Kind::ServoFound>()->servo.id, 5);
  EXPECT_EQ(events.front().kind.toString(), "ServoEventKind.scanStarted()");
  EXPECT_EQ(events.back().kind.toString(), "ServoEventKind.scanComplete(success: true, servos: [1, 5], count: 2)");
  for (const auto& e : events) EXPECT_EQ(e.requestId, id);
}

// With nobody answering, each of the 254 IDs costs 30 + 5 = 35 ms, so 8890 ms in all.
TEST_F(BridgeTest, AnEmptyBusCostsOneDeadlineAndOnePausePerId) {
  connect();
  const auto start = loop.now();
  bridge.startScan();
  loop.advance(20s);
  EXPECT_EQ(events.back().kind.toString(), "ServoEventKind.scanComplete(success: true, servos: [], count: 0)");
  EXPECT_EQ(only<Kind::ScanProgress>().size(), 254u);
  // Each ID: the 30 ms reply deadline and the 5 ms pause, on the manual clock.
  EXPECT_EQ(times.back() - start, 254 * 35ms);
}

// The disconnect ends the scan with scanCancelled under the scan's id and not with scanComplete,
// then reports disconnected under its own id.
TEST_F(BridgeTest, DisconnectDuringAScanEndsItUnderItsIdThenDisconnects) {
  connect();
  bus.add(1);
  const auto scan = bridge.startScan();
  loop.advance(100ms);
  const auto disconnect = bridge.disconnect();
  loop.advance(1s);
  const auto cancelled = only<Kind::ScanCancelled>();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].requestId, scan);
  ASSERT_EQ(only<Kind::Disconnected>().size(), 1u);
  EXPECT_EQ(only<Kind::Disconnected>()[0].requestId, disconnect);
  EXPECT_TRUE(only<Kind::ScanComplete>().empty());
  EXPECT_FALSE(link->isOpen());
}

// The replaced scan gets one scanCancelled. The new one has all 254 progress events and starts
// again at ID 0.
TEST_F(BridgeTest, ANewScanEndsTheOldOneAndStartsAgainFromZero) {
  connect();
  const auto first = bridge.startScan();
  loop.advance(200ms);
  const auto second = bridge.startScan();
  loop.advance(20s);
  ASSERT_EQ(only<Kind::ScanCancelled>().size(), 1u);
  EXPECT_EQ(only<Kind::ScanCancelled>()[0].requestId, first);
  std::vector<ServoEvent> secondProgress;
  for (const auto& e : only<Kind::ScanProgress>())
    if (e.requestId == second) secondProgress.push_back(e);
  ASSERT_EQ(secondProgress.size(), 254u);
  EXPECT_EQ(secondProgress[0].kind.as<Kind::ScanProgress>()->currentScanId, 0);
  EXPECT_EQ(events.back().requestId, second);
}

// The cancel request's own scanCancelled comes first, then the scan's.
TEST_F(BridgeTest, CancelScanEndsBothRequests) {
  connect();
  const auto scan = bridge.startScan();
  loop.advance(100ms);
  const auto cancel = bridge.cancelScan();
  loop.advance(1s);
  const auto cancelled = only<Kind::ScanCancelled>();
  ASSERT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(cancelled[0].requestId, cancel);  // its job runs before the scan's next check
  EXPECT_EQ(cancelled[1].requestId, scan);
}

// Error 22 drops the port mid-scan. The close is reported under a new id taken after the scan's,
// and the scan ends cancelled.
TEST_F(BridgeTest, APortThatVanishesMidTransactionReportsTheCloseUnderAFreshId) {
  connect();
  bus.add(1);
  const auto scan = bridge.startScan();
  loop.advance(50ms);
  link->dropPort(22);
  loop.advance(1s);
  const auto states = only<Kind::ConnectionState>();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].kind.toString(), "ServoEventKind.connectionState(connected: false, portName: null, baudRate: null)");
  EXPECT_GT(states[0].requestId, scan);
  ASSERT_EQ(only<Kind::ScanCancelled>().size(), 1u);
  EXPECT_EQ(only<Kind::ScanCancelled>()[0].requestId, scan);

  // Later requests get consecutive ids and see the port as closed.
  events.clear();
  const auto check = bridge.checkConnection();
  bridge.readAllParameters(1);
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         std::to_string(check) +
                             " ServoEventKind.connectionState(connected: false, portName: null, baudRate: null)",
                         std::to_string(check + 1) + " ServoEventKind.error(message: 参数读取失败 - 舵机1: 串口未连接)",
                     }));
}

// The dropped port makes the write fail with the link's text and code. The loss is reported with
// one connectionState event.
TEST_F(BridgeTest, AFailedWriteNamesTheLinksFailure) {
  connect();
  bus.add(1);
  link->dropPort(31);
  bridge.writeParameter(1, 40, {1});
  loop.runUntilIdle();
  EXPECT_EQ(lastError(), "参数写入失败 - 舵机1, 地址0x28: Bad state: 串口写入失败（错误码 31）");
  EXPECT_EQ(only<Kind::ConnectionState>().size(), 1u);
}

// Real-time polling

constexpr std::int64_t kWallStartUs = 1'700'000'000'000'000;  // the ManualLoop's wall clock at 0

// The time between neighbours of `at`, from index `from` on.
std::vector<async::Duration> gaps(const std::vector<async::Duration>& at, std::size_t from = 0) {
  // Gives at[i] - at[i - 1] for each i after from, so n points from index from yield n - from - 1
  // gaps; with fewer than two points the result is empty.
  std::vector<async::Duration> out;
  for (std::size_t i = from + 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
  return out;
}

// Counts only writes whose third byte is the servo ID, fifth byte 2 and sixth byte 56, the address
// where the tests place the position. writeTimes supplies the time of each write.
class RealtimeTest : public BridgeTest {
 protected:
  // When the real-time block of `servoId` was asked for.
  std::vector<async::Duration> pollTimes(int servoId = 1) const {
    std::vector<async::Duration> out;
    for (std::size_t i = 0; i < link->writes.size(); ++i) {
      const auto& w = link->writes[i];
      if (w.size() >= 7 && w[2] == servoId && w[4] == 2 && w[5] == 56) out.push_back(writeTimes[i]);
    }
    return out;
  }

  std::vector<ServoEvent> of(ServoRequestId id) const {
    std::vector<ServoEvent> out;
    for (const auto& e : events)
      if (e.requestId == id) out.push_back(e);
    return out;
  }
};

// At 100 Hz the polls go out at 0, 10 and 20 ms. A sample carries the time its reply was received:
// the poll at 10 ms is answered 1 ms later, so kWallStartUs + 11000 µs, and timestampMs is that
// divided by 1000.
TEST_F(RealtimeTest, SamplesFollowTheStartAndCarryTheReplysReceptionTime) {
  connect();
  bus.add(1).setU16(56, 1234);
  const auto id = bridge.startRealtime(1, 100);
  loop.advance(25ms);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind.toString(), "ServoEventKind.realtimeStarted(servoId: 1, frequencyHz: 100)");
  const auto samples = only<Kind::RealtimeSamples>();
  ASSERT_EQ(samples.size(), 3u);  // at 0, 10 and 20 ms
  const auto& sample = samples[1].kind.as<Kind::RealtimeSamples>()->samples.at(0);
  EXPECT_EQ(sample.servoId, 1);
  EXPECT_EQ(sample.position, 1234);
  EXPECT_EQ(sample.status, "正常");
  // The reply arrived 1 ms after the second poll went out at 10 ms.
  EXPECT_EQ(sample.timestampUs, kWallStartUs + 11'000);
  EXPECT_EQ(sample.timestampMs, static_cast<std::uint64_t>((kWallStartUs + 11'000) / 1000));
  for (const auto& e : events) EXPECT_EQ(e.requestId, id);
}

// The rate is clamped to 1 to 1000 Hz, and the period is 1000000 / rate µs, truncated. 3 Hz gives
// 333333 µs and 700 Hz gives 1428 µs (1428.57 rounded down). Four periods plus 500 µs covers polls
// at 0 to 4 periods, five in all. before skips the polls of earlier cases.
TEST_F(RealtimeTest, TheRateIsLimitedAndThePeriodKeptInMicroseconds) {
  connect();
  bus.add(1).replyDelay = 200us;
  struct Case {
    int asked;
    int rate;
    async::Duration period;
  };
  for (const auto& c : {Case{0, 1, 1s}, Case{5000, 1000, 1ms}, Case{3, 3, 333'333us}, Case{700, 700, 1428us}}) {
    SCOPED_TRACE(c.asked);
    events.clear();
    const auto before = pollTimes().size();
    const auto id = bridge.startRealtime(1, c.asked);
    loop.advance(c.period * 4 + 500us);
    ASSERT_FALSE(of(id).empty());
    EXPECT_EQ(of(id)[0].kind.as<Kind::RealtimeStarted>()->frequencyHz, c.rate);
    for (auto gap : gaps(pollTimes(), before)) EXPECT_EQ(gap, c.period);
    EXPECT_EQ(pollTimes().size() - before, 5u);
  }
}

TEST_F(RealtimeTest, SlowReadsRunBackToBackAndAStallIsNotCaughtUp) {
  connect();
  bus.add(1).replyDelay = 3ms;
  const auto slow = bridge.startRealtime(1, 1000);
  // Back-to-back reads never leave the manual loop idle: stop after ten.
  onEvent = [&](const ServoEvent& e) {
    // The session is stopped from within delivery of the tenth sample.
    if (e.kind.is<Kind::RealtimeSamples>() && only<Kind::RealtimeSamples>().size() == 10) bridge.stopRealtime(slow);
  };
  loop.advance(1ms);
  onEvent = nullptr;
  // Each read takes 3 ms, longer than the 1 ms period: the next one follows at once.
  auto polls = pollTimes();
  ASSERT_EQ(polls.size(), 10u);
  for (auto gap : gaps(polls)) EXPECT_EQ(gap, 3ms);

  // The second session polls every 1 ms because its 200 µs reply is shorter than the period.
  bus.servo(1).replyDelay = 200us;
  bridge.startRealtime(1, 1000);
  loop.advance(20ms);
  const auto fast = pollTimes().size();
  for (auto gap : gaps(pollTimes(), 10)) EXPECT_EQ(gap, 1ms);
  // The worker is held up for 50 ms (a blocking call elsewhere), then runs again.
  loop.advanceClock(50ms);
  loop.advance(10ms);
  polls = pollTimes();
  // Starting at fast - 1 includes the gap from the last poll before the stall, so after[0] spans
  // the 50 ms hold.
  const auto after = gaps(polls, fast - 1);
  // The overdue poll runs at once and, being late, is followed by one more at once; after that one
  // per period. The 50 missed periods are dropped, not made up in a burst.
  ASSERT_EQ(after.size(), 11u);
  EXPECT_GE(after[0], 50ms);
  EXPECT_EQ(after[1], 200us);
  for (std::size_t i = 2; i < after.size(); ++i) EXPECT_EQ(after[i], 1ms) << i;
}

// Each read waits out the 30 ms deadline, so failures come 30 ms apart. A failure is reported once
// 100 ms have passed since the last report. For failures at 30, 60, 90, 120 and 150 ms, the next
// report after 30 is at 150, a gap of 120 ms.
TEST_F(RealtimeTest, ASilentServoGivesThrottledErrorsDatedByTheClockAnchor) {
  connect();
  bus.add(1).silent = true;
  const auto id = bridge.startRealtime(1, 1000);
  onEvent = [&](const ServoEvent& e) {
    if (e.kind.is<Kind::RealtimeError>() && only<Kind::RealtimeError>().size() == 5) bridge.stopRealtime(id);
  };
  loop.advance(1ms);
  EXPECT_TRUE(only<Kind::RealtimeSamples>().empty());
  const auto errors = only<Kind::RealtimeError>();
  ASSERT_GE(errors.size(), 5u);
  const auto* first = errors[0].kind.as<Kind::RealtimeError>();
  EXPECT_EQ(first->status, "通信超时");
  // No reply has ever been received, so there is no reception time, and timestampMs comes from the
  // clock anchor alone.
  EXPECT_EQ(first->timestampUs, std::nullopt);
  // The first read times out 30 ms after it went out.
  EXPECT_EQ(first->timestampMs, static_cast<std::uint64_t>(kWallStartUs / 1000 + 30));
  for (std::size_t i = 1; i < errors.size(); ++i) {
    const auto* e = errors[i].kind.as<Kind::RealtimeError>();
    const auto* previous = errors[i - 1].kind.as<Kind::RealtimeError>();
    EXPECT_GE(e->timestampMs - previous->timestampMs, 100u);
    EXPECT_LT(e->timestampMs - previous->timestampMs, 130u);  // the next failure after 100 ms is reported
  }
}

// After a good reply, error times are given in microseconds too. On the fake link they equal the
// loop's wall clock at the moment the error is delivered.
TEST_F(RealtimeTest, ErrorsAfterAGoodReplyAreDatedFromThatReply) {
  connect();
  bus.add(1).replyDelay = 200us;
  const auto id = bridge.startRealtime(1, 1000);
  loop.advance(5ms);
  ASSERT_FALSE(only<Kind::RealtimeSamples>().empty());
  bus.servo(1).silent = true;
  onEvent = [&](const ServoEvent& e) {
    if (e.kind.is<Kind::RealtimeError>() && only<Kind::RealtimeError>().size() == 3) bridge.stopRealtime(id);
  };
  loop.advance(1ms);
  const auto errors = only<Kind::RealtimeError>();
  ASSERT_GE(errors.size(), 2u);
  for (const auto& error : errors) {
    const auto* e = error.kind.as<Kind::RealtimeError>();
    // On the fake link reception times are the loop's wall clock, so the derived time is too.
    ASSERT_TRUE(e->timestampUs.has_value());
    EXPECT_EQ(e->timestampMs, static_cast<std::uint64_t>(*e->timestampUs / 1000));
  }
  const auto* first = errors[0].kind.as<Kind::RealtimeError>();
  // find needs ServoEvent to compare equal; the index of the first error gives its delivery time
  // in times.
  const auto at = std::find(events.begin(), events.end(), errors[0]) - events.begin();
  EXPECT_EQ(*first->timestampUs, kWallStartUs + times.at(static_cast<std::size_t>(at)).count());
}

TEST_F(RealtimeTest, EachSessionEndsWithExactlyOneStop) {
  connect();
  bus.add(1);
  bus.add(2);
  const auto first = bridge.startRealtime(1, 200);
  loop.advance(20ms);
  const auto second = bridge.startRealtime(2, 200);
  loop.advance(20ms);
  // A stop for the replaced session, or for none, stops nothing and still completes.
  const auto staleStop = bridge.stopRealtime(first);
  const auto noneStop = bridge.stopRealtime(static_cast<ServoRequestId>(-1));  // the worker's "none"
  loop.advance(20ms);
  EXPECT_EQ(of(staleStop).size(), 1u);
  EXPECT_EQ(of(staleStop)[0].kind.toString(), "ServoEventKind.operationComplete(operation: stopRealtime)");
  EXPECT_EQ(of(noneStop)[0].kind.toString(), "ServoEventKind.operationComplete(operation: stopRealtime)");
  EXPECT_TRUE(of(second).back().kind.is<Kind::RealtimeSamples>());  // still polling

  const auto stop = bridge.stopRealtime(second);
  loop.advance(20ms);
  bridge.disconnect();
  loop.advance(20ms);
  // The replaced session ended with realtimeStopped when the new one started. second ends on its
  // stop, and the later disconnect adds no third stop.
  EXPECT_EQ(of(first).back().kind.toString(), "ServoEventKind.realtimeStopped(servoId: 1)");
  EXPECT_EQ(of(second).back().kind.toString(), "ServoEventKind.realtimeStopped(servoId: 2)");
  EXPECT_EQ(only<Kind::RealtimeStopped>().size(), 2u);
  EXPECT_EQ(of(stop).size(), 1u);
  EXPECT_EQ(of(second).front().kind.toString(), "ServoEventKind.realtimeStarted(servoId: 2, frequencyHz: 200)");
}

// The first poll is answered by 500 µs. The plain write then holds the queue for 4 ms, and the
// stop issued at 1.5 ms removes the queued poll before it is written. The result is no second
// poll, no error and one stop.
TEST_F(RealtimeTest, AReadQueuedBeforeAStopNeverReachesTheBus) {
  connect();
  bus.add(1).replyDelay = 200us;
  const auto id = bridge.startRealtime(1, 1000);
  loop.advance(500us);
  ASSERT_EQ(pollTimes().size(), 1u);
  // A plain position write holds the queue for 4 ms; the next poll queues behind it.
  bridge.writePosition(1, WriteMode::normal, false, 0, 0, 100, 0, {});
  loop.advance(1ms);
  bridge.stopRealtime(id);
  loop.advance(20ms);
  EXPECT_EQ(pollTimes().size(), 1u);
  EXPECT_EQ(of(id).back().kind.toString(), "ServoEventKind.realtimeStopped(servoId: 1)");
  EXPECT_EQ(only<Kind::RealtimeStopped>().size(), 1u);
  EXPECT_TRUE(only<Kind::RealtimeError>().empty());
}

// At 500 Hz, losing the port ends the session with one realtimeStopped and no realtimeError, and
// the loss is reported once. A start afterwards is refused with an error.
TEST_F(RealtimeTest, APortThatVanishesEndsTheSessionOnce) {
  connect();
  bus.add(1);
  const auto id = bridge.startRealtime(1, 500);
  loop.advance(10ms);
  link->dropPort(22);
  loop.advance(50ms);
  EXPECT_EQ(of(id).back().kind.toString(), "ServoEventKind.realtimeStopped(servoId: 1)");
  EXPECT_EQ(only<Kind::RealtimeStopped>().size(), 1u);
  EXPECT_TRUE(only<Kind::RealtimeError>().empty());
  EXPECT_EQ(only<Kind::ConnectionState>().size(), 1u);

  events.clear();
  const auto closed = bridge.startRealtime(1, 1000);
  loop.advance(50ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{std::to_string(closed) +
                                               " ServoEventKind.error(message: 未连接到串口，无法启动数据采集)"}));
}

// Position and torque writes

// A SYNC WRITE frame as the bus expects it, built by the bus's own codec.
SerialBytes syncFrame(std::uint8_t address, const std::vector<std::uint8_t>& payload, const std::vector<int>& ids) {
  // Parameters: the start address, the bytes per servo, then each servo ID followed by the
  // payload. The frame is sent to ID 254 with instruction 0x83.
  std::vector<std::uint8_t> params{address, static_cast<std::uint8_t>(payload.size())};
  for (int id : ids) {
    params.push_back(static_cast<std::uint8_t>(id));
    params.insert(params.end(), payload.begin(), payload.end());
  }
  return FakeServoBus::frame(254, 0x83, params);
}

// One SYNC WRITE frame carries the 7-byte control block to servos 1 to 3, landing at registers 41
// to 47. Servo 4, which is not listed, keeps 0.
TEST_F(BridgeTest, ASyncPositionWriteMovesEveryListedServoWithOneFrame) {
  connect();
  for (std::uint8_t id : {1, 2, 3, 4}) bus.add(id);
  const auto before = link->writes.size();
  bridge.writePosition(1, WriteMode::sync, false, 10, 500, 2048, 300, {1, 2, 3});
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"2 ServoEventKind.operationComplete(operation: writePosition)"}));
  ASSERT_EQ(link->writes.size(), before + 1);
  const std::vector<std::uint8_t> block = buildControlData(10, 2048, 300, 500);
  EXPECT_EQ(link->writes.back(), syncFrame(41, block, {1, 2, 3}));
  for (std::uint8_t id : {1, 2, 3}) {
    EXPECT_EQ(std::vector<std::uint8_t>(bus.servo(id).registers.begin() + 41, bus.servo(id).registers.begin() + 48),
              block);
  }
  EXPECT_EQ(bus.servo(4).registers[42], 0);

  // With an empty list the sync frame is sent to the servo named in the call alone.
  bridge.writePosition(4, WriteMode::sync, false, 10, 500, 2048, 300, {});
  loop.runUntilIdle();
  EXPECT_EQ(link->writes.back(), syncFrame(41, block, {4}));
  EXPECT_EQ(bus.servo(4).registers[42], block[1]);
}

TEST_F(BridgeTest, PositionWritesByModeAndTheirErrors) {
  struct Case {
    const char* name;
    std::string mode;  // as the bridge worker receives it
    bool noWait;
    bool silent;
    bool open;
    std::string expected;  // error text, or "" for operationComplete
  };
  // "async" writes are staged and wait for the reply unless noWait is set. "normal" and any name
  // not recognised are written plainly and never wait. A closed port fails with the mode's own
  // prefix.
  const std::vector<Case> cases = {
      {"deferred, awaited, no answer", "async", false, true, true, "异步写写失败: 等待响应超时"},
      {"deferred without waiting", "async", true, true, true, ""},
      {"deferred, awaited, answered", "async", false, false, true, ""},
      {"plain never waits for the servo", "normal", false, true, true, ""},
      {"any other mode is plain", "fast", true, true, true, ""},
      {"port closed, plain", "normal", false, false, false, "普通写写失败: 串口未连接"},
      {"port closed, sync", "sync", false, false, false, "同步写写失败: 串口未连接"},
  };
  // Each case opens or closes the port first, so every case starts from a known state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open) {
      connect();
    } else {
      bridge.disconnect();
      loop.runUntilIdle();
    }
    events.clear();
    bus.add(1).silent = c.silent;
    bridge.writePosition(1, writeModeNamed(c.mode), c.noWait, 0, 0, 1000, 0, {});
    loop.advance(100ms);
    ASSERT_EQ(events.size(), 1u);
    if (c.expected.empty()) {
      EXPECT_EQ(events[0].kind.toString(), "ServoEventKind.operationComplete(operation: writePosition)");
    } else {
      EXPECT_EQ(lastError(), c.expected);
    }
  }
}

// A plain write reports completion 4 ms after its write went out. By then the echo and the reply
// have been cleared from the link, and register 42 holds the low byte of 1000.
TEST_F(BridgeTest, APlainPositionWriteTakesFourMillisecondsAndLeavesNothingUnread) {
  connect();
  bus.add(1);
  bridge.writePosition(1, WriteMode::normal, true, 0, 0, 1000, 0, {});
  loop.advance(10ms);
  EXPECT_EQ(times.back(), writeTimes.back() + 4ms);
  EXPECT_EQ(link->pendingBytes(), 0u);  // echo and reply purged
  EXPECT_EQ(bus.servo(1).registers[42], 1000 & 0xFF);

  // A deferred write is staged until ACTION.
  bridge.writePosition(1, WriteMode::async, true, 0, 0, 2000, 0, {});
  loop.advance(10ms);
  EXPECT_EQ(bus.servo(1).registers[42], 1000 & 0xFF);
  bridge.executeAction(1);
  loop.advance(10ms);
  EXPECT_EQ(bus.servo(1).registers[42], 2000 & 0xFF);
}

// A plain torque write is frame(1, 3, {40, 1}), which sets register 40. With sync mode the listed
// servos 2 and 5 are used and the named servo 9 is not. Plain and async writes report the servo's
// error byte or a timeout, so the four events are two completions and two errors.
TEST_F(BridgeTest, TorqueWritesCheckTheReplyExceptWhenSynchronous) {
  connect();
  bus.add(1);
  bus.add(2);
  bus.add(5);
  bridge.writeTorque(1, true, WriteMode::normal, {});
  loop.advance(10ms);
  EXPECT_EQ(bus.servo(1).registers[40], 1);
  EXPECT_EQ(link->writes.back(), FakeServoBus::frame(1, 3, {40, 1}));
  bridge.writeTorque(9, true, WriteMode::sync, {2, 5});
  loop.advance(10ms);
  EXPECT_EQ(link->writes.back(), syncFrame(40, {1}, {2, 5}));
  EXPECT_EQ(bus.servo(2).registers[40], 1);
  EXPECT_EQ(bus.servo(5).registers[40], 1);
  bus.servo(1).errorByte = 4;
  bridge.writeTorque(1, false, WriteMode::normal, {});
  loop.advance(10ms);
  EXPECT_EQ(lastError(), "扭矩开关写入失败: 舵机错误代码: 4");
  bus.servo(1).silent = true;
  bridge.writeTorque(1, false, WriteMode::async, {});
  loop.advance(100ms);
  EXPECT_EQ(lastError(), "扭矩开关写入失败: 等待响应超时");
  EXPECT_EQ(texts().size(), 4u);
  EXPECT_EQ(texts()[0], "2 ServoEventKind.operationComplete(operation: writeTorque)");
  EXPECT_EQ(texts()[1], "3 ServoEventKind.operationComplete(operation: writeTorque)");
}

// Automatic sweeps

class SweepTest : public BridgeTest {
 protected:
  // Target positions of the control-block writes the bus received, in order.
  std::vector<int> targets() const {
    std::vector<int> out;
    for (const auto& f : bus.frames) {
      // For a sync frame the position's low byte is at index 9: header 2, ID, length, instruction,
      // address, bytes per servo, servo ID, then the block, whose second byte is the position. A
      // plain write has no per-servo prefix, so the same byte is at index 7.
      const bool sync = f[4] == 0x83 && f[5] == 41;
      const bool plain = (f[4] == 3 || f[4] == 4) && f[5] == 41;
      if (!sync && !plain) continue;
      const std::size_t at = sync ? 9 : 7;  // the position's low byte
      out.push_back(decodeSignedAbs15(static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8))));
    }
    return out;
  }
  // Times of the writes whose address byte is 41, the control block.
  std::vector<async::Duration> controlWriteTimes() const {
    std::vector<async::Duration> out;
    for (std::size_t i = 0; i < link->writes.size(); ++i)
      if (link->writes[i].size() > 5 && link->writes[i][5] == 41) out.push_back(writeTimes[i]);
    return out;
  }
};

// With a 10 ms interval, 85 ms gives writes at 0 to 80 ms, nine in all. For 0 to 10 by 4: 0, 4, 8,
// then 12 is clamped to 10 and the direction reverses, giving 6, 2, 0. A step of 0 moves by 1, and
// equal ends repeat the same position.
TEST_F(SweepTest, AutoStepVisitsBothEndsExactly) {
  struct Case {
    std::int64_t start, end, step;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {0, 10, 4, {0, 4, 8, 10, 6, 2, 0, 4, 8}},
      {10, 0, 4, {10, 6, 2, 0, 4, 8, 10, 6, 2}},
      {0, 3, 0, {0, 1, 2, 3, 2, 1, 0, 1, 2}},  // a step below 1 moves by 1
      {5, 5, 3, {5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {32760, 32767, 10, {32760, 32767, 32760, 32767, 32760, 32767, 32760, 32767, 32760}},
  };
  connect();
  bus.add(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    bus.frames.clear();
    bridge.startAutoStep(1, c.start, c.end, c.step, 10, WriteMode::sync, 0, 0, 0, {});
    loop.advance(85ms);
    bridge.stopAutoStep();
    loop.advance(100ms);
    EXPECT_EQ(targets(), c.expected);
  }
}

// advanceAutoStep returns the new direction and position. Reaching an end sets the position
// exactly there and reverses. A step of INT64_MAX still stops at the end without overflowing.
// Positions are clamped to 16 bits: from 30000 by 30000 toward 40000 gives 32767 with the
// direction unchanged.
TEST(AdvanceAutoStep, StaysInSixteenBitsAndSurvivesAnyStep) {
  using detail::AutoStepConfig;
  using detail::advanceAutoStep;
  auto at = [](std::int64_t start, std::int64_t end, std::int64_t step, std::int64_t position, int direction) {
    AutoStepConfig c;
    c.start = start;
    c.end = end;
    c.step = step;
    c.position = position;
    c.direction = direction;
    return advanceAutoStep(c);
  };
  using P = std::pair<int, std::int64_t>;
  EXPECT_EQ(at(-32760, -32768, 10, -32760, 1), P(-1, -32768));
  EXPECT_EQ(at(-32760, -32768, 10, -32768, -1), P(1, -32760));
  EXPECT_EQ(at(0, 10, std::numeric_limits<std::int64_t>::max(), 0, 1), P(-1, 10));
  EXPECT_EQ(at(0, 10, std::numeric_limits<std::int64_t>::max(), 10, -1), P(1, 0));
  EXPECT_EQ(at(0, 40000, 30000, 30000, 1), P(1, 32767));  // an end beyond 16 bits is never reached
}

TEST_F(SweepTest, AutoScanDwellIsLimitedToZeroToSixtySeconds) {
  connect();
  bus.add(1);
  bridge.startAutoScan(1, 100, 200, 70000, WriteMode::normal, 0, 0, 0, {});
  loop.advance(150s);
  EXPECT_EQ(targets(), (std::vector<int>{100, 200, 100}));
  // Each plain write holds for 4 ms before the dwell starts.
  for (auto gap : gaps(controlWriteTimes())) EXPECT_EQ(gap, 60s + 4ms);
  bridge.stopAutoScan();
  // The loop sees the stop when its dwell ends, and writes nothing more.
  loop.advance(60s);
  EXPECT_EQ(targets().size(), 3u);

  bus.frames.clear();
  writeTimes.clear();
  link->writes.clear();
  // A negative dwell counts as 0, so only the 4 ms hold separates writes: 0, 4, 8 and 12 ms before
  // the stop at 15 ms, four targets.
  bridge.startAutoScan(1, 100, 200, -5, WriteMode::normal, 0, 0, 0, {});
  loop.advance(15ms);
  bridge.stopAutoScan();
  loop.advance(1s);
  EXPECT_EQ(targets(), (std::vector<int>{100, 200, 100, 200}));
  for (auto gap : gaps(controlWriteTimes())) EXPECT_EQ(gap, 4ms);
}

// Both starts are refused before connect, as ids 1 and 2, and connect takes id 3. The stop at id 4
// is answered even though nothing ran. The replacing start at id 7 emits no stop for the scan at
// id 5.
TEST_F(SweepTest, SweepsStartStopAndReplaceIndependently) {
  bridge.startAutoScan(1, 0, 1, 10, WriteMode::sync, 0, 0, 0, {});
  bridge.startAutoStep(1, 0, 1, 1, 10, WriteMode::sync, 0, 0, 0, {});
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"1 ServoEventKind.error(message: 未连接到串口，无法启动自动扫描)",
                                               "2 ServoEventKind.error(message: 未连接到串口，无法启动自动步进)"}));
  connect();
  bus.add(1);
  bus.add(2);
  // Stopping what does not run still answers.
  bridge.stopAutoScan();
  bridge.startAutoScan(1, 100, 200, 10, WriteMode::sync, 0, 0, 0, {});
  bridge.startAutoStep(2, 0, 1000, 100, 10, WriteMode::sync, 0, 0, 0, {});
  loop.advance(25ms);
  // A new auto-scan replaces the first silently; the auto-step goes on.
  bridge.startAutoScan(1, 300, 400, 10, WriteMode::sync, 0, 0, 0, {});
  loop.advance(25ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"4 ServoEventKind.autoScanStopped()", "5 ServoEventKind.autoScanStarted()",
                                               "6 ServoEventKind.autoStepStarted()", "7 ServoEventKind.autoScanStarted()"}));
  std::vector<int> scanTargets;
  // f[7] is the first servo ID in a sync frame, so only the auto-scan's writes to servo 1 are
  // kept.
  for (const auto& f : bus.frames)
    if (f[4] == 0x83 && f[7] == 1) scanTargets.push_back(decodeSignedAbs15(static_cast<std::uint16_t>(f[9] | (f[10] << 8))));
  EXPECT_EQ(scanTargets, (std::vector<int>{100, 200, 100, 300, 400, 300}));
  // The step writes every 10 ms from 0: 0, 100 and so on up to 500 at 50 ms. Register 42 holds
  // 500's low byte.
  EXPECT_EQ(bus.servo(2).registers[42], 500 & 0xFF);  // 0, 100, ..., 500 by 50 ms

  // A disconnect stops both without a stop event.
  events.clear();
  // After a disconnect no more frames reach the bus, and the only event is disconnected under id
  // 8.
  bridge.disconnect();
  loop.advance(25ms);
  const auto frames = bus.frames.size();
  loop.advance(1s);
  EXPECT_EQ(bus.frames.size(), frames);
  EXPECT_EQ(texts(), (std::vector<std::string>{"8 ServoEventKind.disconnected()"}));
}

// instance() returns the same object on each call, and the flag set by markInitialized is seen
// through it.
TEST(SerialServoBridgeInstance, IsOneObjectWithAnInitialisedFlag) {
  auto& bridge = SerialServoBridge::instance();
  EXPECT_EQ(&bridge, &SerialServoBridge::instance());
  bridge.markInitialized();
  EXPECT_TRUE(SerialServoBridge::instance().isInitialized());
}

}  // namespace
}  // namespace corvantis::serial
