// The bridge on the manual clock against a scripted link and servo bus.
#include "app/backend/serial/serial_servo_bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_serial_link.hpp"
#include "tests/support/fake_servo_bus.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using corvantis::testing::FakeSerialLink;
using corvantis::testing::FakeServoBus;
using Kind = ServoEventKind;

// Builds the fake link on the manual loop, the scripted servo bus on that link and the bridge on
// both. It records every event with the manual clock's time at delivery, so tests can check when
// something happened as well as what.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : link(std::make_shared<FakeSerialLink>(loop)),
        bus(*link, 1ms),
        bridge(link, SerialHostClock(loop, {})),
        subscription(bridge.events().listen([this](const ServoEvent& e) {
          events.push_back(e);
          times.push_back(loop.now());
        })) {}

  ~BridgeTest() override {
    // Let every session see its stop and every job end before the bridge goes.
    bridge.disconnect();
    loop.advance(10s);
  }

  // Opens COM3, which takes request id 1, delivers its events and then forgets them. A test's
  // first call therefore gets id 2 and sees only its own events.
  void connect() {
    bridge.connect("COM3", 1000000);
    loop.runUntilIdle();
    events.clear();
    times.clear();
  }

  // The kinds of the events received, as text, for compact expectations.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Each line is the request id, a space, then the kind's text.
    for (const auto& e : events) out.push_back(std::to_string(e.requestId) + " " + e.kind.toString());
    return out;
  }

  // Keeps the events whose kind holds the alternative K, in delivery order.
  template <class K>
  std::vector<ServoEvent> only() const {
    std::vector<ServoEvent> out;
    for (const auto& e : events)
      if (e.kind.is<K>()) out.push_back(e);
    return out;
  }

  // Empty when no error has arrived, which the table cases below read as success.
  std::string lastError() const {
    auto errors = only<Kind::Error>();
    return errors.empty() ? "" : errors.back().kind.as<Kind::Error>()->message;
  }

  // The constructor relies on declaration order: the loop is built before the link, the link
  // before the bus and bridge, and the bridge before the subscription that listens to it.
  // Destruction runs the other way.
  async::ManualLoop loop;
  std::shared_ptr<FakeSerialLink> link;
  FakeServoBus bus;
  SerialServoBridge bridge;
  std::vector<ServoEvent> events;
  std::vector<async::Duration> times;  // when each event was delivered
  async::Subscription subscription;
};

TEST_F(BridgeTest, IdsCountUpInCallOrderAndEventsArriveAfterTheCall) {
  link->ports = {"COM2", "com3", "COM10"};
  EXPECT_EQ(bridge.refreshPorts(), 1u);
  EXPECT_EQ(bridge.connect("COM3", 1000000), 2u);
  EXPECT_EQ(bridge.startScan(), 3u);  // the port is not open yet: an error job
  EXPECT_EQ(bridge.cancelScan(), 4u);
  EXPECT_EQ(bridge.checkConnection(), 5u);
  // The calls only queue work and return ids. Nothing is delivered until the loop runs, and then
  // the events come in call order.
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

TEST_F(BridgeTest, ConnectionFailuresBecomeErrorEventsWithTheLinksText) {
  // Each failure text from the link is carried into the error message after the bridge's own
  // prefix and "Bad state: ".
  link->listFailure = "QueryDosDeviceW 失败（错误码 6）";
  bridge.refreshPorts();
  link->openFailure = "无法打开串口 COM7（错误码 2）";
  bridge.connect("COM7", 115200);
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "1 ServoEventKind.error(message: 获取串口列表失败: Bad state: QueryDosDeviceW 失败（错误码 6）)",
                         "2 ServoEventKind.error(message: 无法打开串口 COM7: Bad state: 无法打开串口 COM7（错误码 2）)",
                     }));
  // Ids keep counting across failed requests, so the retry is request 3, and it now lists no
  // ports.
  link->listFailure.reset();
  events.clear();
  bridge.refreshPorts();
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"3 ServoEventKind.ports(ports: [])"}));
}

TEST_F(BridgeTest, ALateReplyTimesOutAndIsPurgedByTheNextTransaction) {
  connect();
  // The reply takes 40 ms, past the 30 ms deadline, so the read fails first and the reply lands 10
  // ms later.
  bus.add(1).replyDelay = 40ms;
  bridge.readAllParameters(1);
  loop.advance(35ms);
  EXPECT_EQ(lastError(), "参数读取失败 - 舵机1: 等待响应超时");
  // The 30 ms deadline counts from after the write.
  EXPECT_EQ(times.back(), 30ms);
  loop.advance(10ms);  // the late reply has arrived and waits unread
  // The late reply's bytes sit in the link's buffer.
  EXPECT_GT(link->pendingBytes(), 0u);
  bus.servo(1).replyDelay = 1ms;
  // The stale reply must not be taken as this one: after this read the buffer is empty and a
  // single Parameters event for servo 1 arrives.
  bridge.readAllParameters(1);
  loop.advance(5ms);
  ASSERT_EQ(only<Kind::Parameters>().size(), 1u);
  EXPECT_EQ(only<Kind::Parameters>()[0].kind.as<Kind::Parameters>()->snapshot.servoId, 1);
  EXPECT_EQ(link->pendingBytes(), 0u);
}

TEST_F(BridgeTest, RepliesAreChosenByTheRulesOfTheBus) {
  connect();
  struct Case {
    const char* name;
    std::function<void(corvantis::testing::FakeServo&)> setUp;
    std::function<void()> request;
    std::string expected;  // error text, or "" for success
  };
  // Each case puts one fault on servo 1 and makes one request. For example, truncateDataTo 9
  // leaves 9 of the 40 bytes the parameter read expects, and address 42 shows as 0x2A in the write
  // errors.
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
    // Servo 1 is added again before the case's fault is applied. The 100 ms advance is past the 30
    // ms deadline, so every case has finished by the check.
    bus.add(1);
    c.setUp(bus.servo(1));
    c.request();
    loop.advance(100ms);
    EXPECT_EQ(lastError(), c.expected);
    // Events were cleared at the start of the case, so success means exactly one Parameters event
    // from this case.
    if (c.expected.empty()) {
      EXPECT_EQ(only<Kind::Parameters>().size(), 1u);
    }
  }
}

TEST_F(BridgeTest, WriteParameterChangesTheRegistersAndCompletes) {
  connect();
  bus.add(1);
  // This is request id 2, since connect used 1; after the completion, the servo's register 21
  // holds the written byte.
  bridge.writeParameter(1, 21, {77});
  loop.advance(10ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"2 ServoEventKind.operationComplete(operation: writeParameter)"}));
  EXPECT_EQ(bus.servo(1).registers[21], 77);
}

TEST_F(BridgeTest, ReadStatusNeverFails) {
  connect();
  bus.add(1).registers[65] = 0x21;  // voltage and overload flags: the lowest bit names it
  bridge.readStatus(1);
  // A read with no answer still produces a Status event, with zeroed fields and a timeout status,
  // instead of an Error.
  bridge.readStatus(9);  // nobody answers
  loop.advance(100ms);
  // There are two status events, in the order the reads were made.
  ASSERT_EQ(only<Kind::Status>().size(), 2u);
  EXPECT_EQ(only<Kind::Status>()[0].kind.toString(),
            "ServoEventKind.status(servo: ServoListItem(id: 1, model: Unknown, version: v3.7, position: 2048, "
            "temperature: 35.0, load: 0, status: 电压异常))");
  EXPECT_EQ(only<Kind::Status>()[1].kind.toString(),
            "ServoEventKind.status(servo: ServoListItem(id: 9, model: Unknown, version: v0.0, position: 0, "
            "temperature: 0.0, load: 0, status: 通信超时))");
}

TEST_F(BridgeTest, ExecuteActionNeedsOnlyAnOpenPort) {
  // Before connect, the action fails with a not-connected error under id 1.
  bridge.executeAction(3);
  loop.runUntilIdle();
  EXPECT_EQ(lastError(), "ACTION指令执行失败 - 舵机3: 串口未连接");
  connect();
  bridge.executeAction(3);
  loop.runUntilIdle();
  // The first action took id 1, connect took 2 and this action takes 3. It completes with no servo
  // 3 on the bus.
  EXPECT_EQ(texts(), (std::vector<std::string>{"3 ServoEventKind.operationComplete(operation: executeAction)"}));
  EXPECT_EQ(link->writes.back(), (SerialBytes{0xFF, 0xFF, 0x03, 0x02, 0x05, 0xF5}));
}

TEST_F(BridgeTest, ScanFindsTheServosInOrder) {
  connect();
  bus.add(1);
  bus.add(5);
  const auto id = bridge.startScan();
  loop.advance(20s);
  const auto progress = only<Kind::ScanProgress>();
  // IDs 0 to 253 are probed with one progress event each, so the last event reports ID 253 as the
  // 254th of 254.
  ASSERT_EQ(progress.size(), 254u);
  EXPECT_EQ(progress.back().kind.toString(), "ServoEventKind.scanProgress(currentScanId: 253, current: 254, total: 254)");
  const auto found = only<Kind::ServoFound>();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind.as<Kind::ServoFound>()->servo.id, 1);
  EXPECT_EQ(found[1].kind.as<Kind::ServoFound>()->servo.id, 5);
  EXPECT_EQ(events.front().kind.toString(), "ServoEventKind.scanStarted()");
  EXPECT_EQ(events.back().kind.toString(), "ServoEventKind.scanComplete(success: true, servos: [1, 5], count: 2)");
  // The start, progress, found and complete events all carry the scan's own request id.
  for (const auto& e : events) EXPECT_EQ(e.requestId, id);
}

TEST_F(BridgeTest, AnEmptyBusCostsOneDeadlineAndOnePausePerId) {
  connect();
  const auto start = loop.now();
  bridge.startScan();
  // 254 IDs at 35 ms each take 8.89 s, well within the 20 s advance.
  loop.advance(20s);
  EXPECT_EQ(events.back().kind.toString(), "ServoEventKind.scanComplete(success: true, servos: [], count: 0)");
  EXPECT_EQ(only<Kind::ScanProgress>().size(), 254u);
  // Each ID: the 30 ms reply deadline and the 5 ms pause, on the manual clock.
  EXPECT_EQ(times.back() - start, 254 * 35ms);
}

TEST_F(BridgeTest, DisconnectDuringAScanEndsItUnderItsIdThenDisconnects) {
  connect();
  bus.add(1);
  const auto scan = bridge.startScan();
  loop.advance(100ms);
  // The disconnect comes 100 ms into the scan, while it is still probing.
  const auto disconnect = bridge.disconnect();
  loop.advance(1s);
  const auto cancelled = only<Kind::ScanCancelled>();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].requestId, scan);
  ASSERT_EQ(only<Kind::Disconnected>().size(), 1u);
  EXPECT_EQ(only<Kind::Disconnected>()[0].requestId, disconnect);
  // A cancelled scan reports no completion.
  EXPECT_TRUE(only<Kind::ScanComplete>().empty());
  EXPECT_FALSE(link->isOpen());
}

TEST_F(BridgeTest, ANewScanEndsTheOldOneAndStartsAgainFromZero) {
  connect();
  const auto first = bridge.startScan();
  // The first scan is 200 ms in when the second one replaces it.
  loop.advance(200ms);
  const auto second = bridge.startScan();
  loop.advance(20s);
  ASSERT_EQ(only<Kind::ScanCancelled>().size(), 1u);
  EXPECT_EQ(only<Kind::ScanCancelled>()[0].requestId, first);
  std::vector<ServoEvent> secondProgress;
  for (const auto& e : only<Kind::ScanProgress>())
    if (e.requestId == second) secondProgress.push_back(e);
  ASSERT_EQ(secondProgress.size(), 254u);
  // The second scan's first progress event reports ID 0, not the point where the first scan
  // stopped.
  EXPECT_EQ(secondProgress[0].kind.as<Kind::ScanProgress>()->currentScanId, 0);
  EXPECT_EQ(events.back().requestId, second);
}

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

TEST_F(BridgeTest, APortThatVanishesMidTransactionReportsTheCloseUnderAFreshId) {
  connect();
  bus.add(1);
  const auto scan = bridge.startScan();
  loop.advance(50ms);
  // The port goes away with code 22, 50 ms into the scan.
  link->dropPort(22);
  loop.advance(1s);
  const auto states = only<Kind::ConnectionState>();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].kind.toString(), "ServoEventKind.connectionState(connected: false, portName: null, baudRate: null)");
  // The close is reported under a new id, later than the scan's, while the scan itself ends as
  // cancelled under its own id.
  EXPECT_GT(states[0].requestId, scan);
  ASSERT_EQ(only<Kind::ScanCancelled>().size(), 1u);
  EXPECT_EQ(only<Kind::ScanCancelled>()[0].requestId, scan);

  events.clear();
  // These take consecutive ids. With the port gone, the read fails with a not-connected error
  // without the loop's clock moving.
  const auto check = bridge.checkConnection();
  bridge.readAllParameters(1);
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         std::to_string(check) +
                             " ServoEventKind.connectionState(connected: false, portName: null, baudRate: null)",
                         std::to_string(check + 1) + " ServoEventKind.error(message: 参数读取失败 - 舵机1: 串口未连接)",
                     }));
}

TEST_F(BridgeTest, AFailedWriteNamesTheLinksFailure) {
  connect();
  bus.add(1);
  // The port drops with code 31 before the write. The write's error carries that code, and the
  // close is reported once.
  link->dropPort(31);
  bridge.writeParameter(1, 40, {1});
  loop.runUntilIdle();
  EXPECT_EQ(lastError(), "参数写入失败 - 舵机1, 地址0x28: Bad state: 串口写入失败（错误码 31）");
  EXPECT_EQ(only<Kind::ConnectionState>().size(), 1u);
}

TEST(SerialServoBridgeInstance, IsOneObjectWithAnInitialisedFlag) {
  // instance() returns the same object on each call, so the flag set through one call is seen
  // through the next.
  auto& bridge = SerialServoBridge::instance();
  EXPECT_EQ(&bridge, &SerialServoBridge::instance());
  bridge.markInitialized();
  EXPECT_TRUE(SerialServoBridge::instance().isInitialized());
}

}  // namespace
}  // namespace corvantis::serial
