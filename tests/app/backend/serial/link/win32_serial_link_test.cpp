// Win32SerialLink against a fake kernel32: the same class that runs on Windows, bound to our table.

#include "app/backend/serial/link/win32_serial_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "app/backend/serial/link/win32_serial_device.hpp"
#include "platform/core/failure.hpp"
#include "platform/win32/utf16.hpp"
#include "tests/support/run_now.hpp"

namespace corvantis::serial {
namespace {

using namespace std::chrono_literals;
using testing::runNow;
using testing::osErrorOf;
using testing::stateErrorOf;
using ::testing::ElementsAre;

// Neither null nor the invalid-handle value, so the link takes it as a real port. The tests look
// for it again among the handles passed to CloseHandle.
const win32::Handle kPort = reinterpret_cast<win32::Handle>(std::intptr_t{0x5150});

// What the fake functions answer and what they saw. Plain functions cannot carry state, so the fake
// table works on the one instance that the running test installed.
struct Kernel32Script {
  // Answers.
  win32::Handle createResult = kPort;
  // Returned by fakeGetLastError. fakeQueryDosDeviceW also sets it when it stores nothing.
  win32::Dword lastError = 0;
  bool getCommStateOk = true;
  bool setCommStateOk = true;
  bool setTimeoutsOk = true;
  bool readOk = true;
  bool writeOk = true;
  std::optional<win32::Dword> writeAccepts;  // bytes WriteFile reports written; all when unset
  SerialBytes readData;
  std::u16string dosDevices;
  std::optional<win32::Dword> dosResult;  // characters QueryDosDeviceW reports; all when unset

  // Records.
  std::vector<std::string> calls;
  std::u16string openedPath;
  std::vector<win32::Dword> openArgs;  // access, share, disposition, flags
  bool openPointersNull = false;
  // The DCB exactly as the link passed it in, saved before the fake overwrites it.
  win32::Dcb dcbIn{};
  std::vector<win32::Dcb> dcbSet;
  std::vector<win32::CommTimeouts> timeouts;
  std::vector<win32::Dword> escapes;
  std::vector<win32::Handle> closed;
  std::vector<win32::Dword> purges;
  SerialBytes written;
  // The buffer size of the most recent ReadFile call.
  win32::Dword readCapacity = 0;
  bool dosNameNull = false;
  win32::Dword dosCapacity = 0;
  std::vector<win32::Dword> dosCapacities;  // every call's
  std::optional<win32::Dword> dosError;      // the error of a call that stores nothing
};

// Set by the fixture's constructor and cleared by its destructor. Every fake dereferences it, so
// the fakes may only run while a Win32SerialLinkTest exists.
Kernel32Script* script = nullptr;

win32::Handle CORVANTIS_WINAPI fakeCreateFileW(const win32::Wchar* path, win32::Dword access, win32::Dword share,
                                               void* security, win32::Dword disposition, win32::Dword flags,
                                               win32::Handle templateFile) {
  script->calls.push_back("CreateFileW");
  script->openedPath = path;
  script->openArgs = {access, share, disposition, flags};
  // True only when both the security attributes and the template handle were passed as null.
  script->openPointersNull = security == nullptr && templateFile == nullptr;
  return script->createResult;
}
win32::Bool CORVANTIS_WINAPI fakeCloseHandle(win32::Handle handle) {
  script->calls.push_back("CloseHandle");
  script->closed.push_back(handle);
  return 1;
}
win32::Bool CORVANTIS_WINAPI fakeReadFile(win32::Handle, void* buffer, win32::Dword count, win32::Dword* read, void*) {
  script->calls.push_back("ReadFile");
  script->readCapacity = count;
  if (!script->readOk) return 0;
  // Hands over at most count bytes. readData is not consumed, so every read returns the same data
  // again.
  const auto n = std::min<std::size_t>(count, script->readData.size());
  if (n > 0) std::memcpy(buffer, script->readData.data(), n);
  *read = static_cast<win32::Dword>(n);
  return 1;
}
win32::Bool CORVANTIS_WINAPI fakeWriteFile(win32::Handle, const void* buffer, win32::Dword count,
                                           win32::Dword* written, void*) {
  script->calls.push_back("WriteFile");
  if (!script->writeOk) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // Replaces rather than appends, so written holds only the bytes of the latest WriteFile call.
  script->written.assign(bytes, bytes + count);
  *written = script->writeAccepts.value_or(count);
  return 1;
}
win32::Bool CORVANTIS_WINAPI fakeFlushFileBuffers(win32::Handle) {
  script->calls.push_back("FlushFileBuffers");
  return 0;  // its result is not examined
}
win32::Bool CORVANTIS_WINAPI fakePurgeComm(win32::Handle, win32::Dword flags) {
  script->calls.push_back("PurgeComm");
  script->purges.push_back(flags);
  return 0;
}
win32::Bool CORVANTIS_WINAPI fakeEscapeCommFunction(win32::Handle, win32::Dword function) {
  script->calls.push_back("EscapeCommFunction");
  script->escapes.push_back(function);
  return 0;  // not examined either
}
win32::Dword CORVANTIS_WINAPI fakeGetLastError() { return script->lastError; }
win32::Bool CORVANTIS_WINAPI fakeGetCommState(win32::Handle, win32::Dcb* dcb) {
  script->calls.push_back("GetCommState");
  script->dcbIn = *dcb;
  if (!script->getCommStateOk) return 0;
  std::memset(dcb, 0xAB, sizeof *dcb);  // whatever the driver had: every field must be written over
  return 1;
}
win32::Bool CORVANTIS_WINAPI fakeSetCommState(win32::Handle, win32::Dcb* dcb) {
  script->calls.push_back("SetCommState");
  script->dcbSet.push_back(*dcb);
  // The bool converts to 1 or 0, the success or failure value the link checks.
  return script->setCommStateOk;
}
win32::Bool CORVANTIS_WINAPI fakeSetCommTimeouts(win32::Handle, win32::CommTimeouts* timeouts) {
  script->calls.push_back("SetCommTimeouts");
  script->timeouts.push_back(*timeouts);
  return script->setTimeoutsOk;
}
win32::Dword CORVANTIS_WINAPI fakeQueryDosDeviceW(const win32::Wchar* name, win32::Wchar* buffer,
                                                  win32::Dword capacity) {
  script->calls.push_back("QueryDosDeviceW");
  script->dosNameNull = name == nullptr;
  script->dosCapacity = capacity;
  script->dosCapacities.push_back(capacity);
  // As the system does: nothing stored, and the error says why, when the names do not fit.
  if (script->dosError || script->dosDevices.size() > capacity) {
    // A call that stores nothing returns 0 and leaves the reason in lastError: the scripted
    // dosError if there is one, otherwise 122.
    script->lastError = script->dosError.value_or(122);  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  std::copy(script->dosDevices.begin(), script->dosDevices.end(), buffer);
  // dosResult lets a test report fewer characters than were actually copied into the buffer.
  return script->dosResult.value_or(static_cast<win32::Dword>(script->dosDevices.size()));
}

// The fake kernel32: the twelve functions by name, counting each lookup.
class FakeKernel32 final : public win32::SymbolSource {
 public:
  FakeKernel32(std::map<std::string, int>* lookups, std::set<std::string> missing)
      : _lookups(lookups), _missing(std::move(missing)) {}
  bool isLoaded() const override { return true; }
  void* symbol(const char* name) override {
    // Every lookup is counted, including those for names the test marked missing.
    ++(*_lookups)[name];
    // A missing name returns null, as a failed lookup in the library would.
    if (_missing.count(name)) return nullptr;
    static const std::map<std::string, void*> kTable = {
        {"CreateFileW", reinterpret_cast<void*>(&fakeCreateFileW)},
        {"CloseHandle", reinterpret_cast<void*>(&fakeCloseHandle)},
        {"ReadFile", reinterpret_cast<void*>(&fakeReadFile)},
        {"WriteFile", reinterpret_cast<void*>(&fakeWriteFile)},
        {"FlushFileBuffers", reinterpret_cast<void*>(&fakeFlushFileBuffers)},
        {"PurgeComm", reinterpret_cast<void*>(&fakePurgeComm)},
        {"EscapeCommFunction", reinterpret_cast<void*>(&fakeEscapeCommFunction)},
        {"GetLastError", reinterpret_cast<void*>(&fakeGetLastError)},
        {"GetCommState", reinterpret_cast<void*>(&fakeGetCommState)},
        {"SetCommState", reinterpret_cast<void*>(&fakeSetCommState)},
        {"SetCommTimeouts", reinterpret_cast<void*>(&fakeSetCommTimeouts)},
        {"QueryDosDeviceW", reinterpret_cast<void*>(&fakeQueryDosDeviceW)},
    };
    auto it = kTable.find(name);
    return it == kTable.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, int>* _lookups;
  std::set<std::string> _missing;
};

class Win32SerialLinkTest : public ::testing::Test {
 protected:
  // Installs this test's script for the fake functions to work on.
  Win32SerialLinkTest() { script = &fake; }
  ~Win32SerialLinkTest() override { script = nullptr; }

  std::unique_ptr<Win32SerialLink> makeLink(std::set<std::string> missing = {}) {
    auto link = std::make_unique<Win32SerialLink>(std::make_unique<FakeKernel32>(&lookups, std::move(missing)));
    // The callback keeps a raw pointer to the link. It is stored inside that same link, so it
    // cannot outlive it.
    link->setOnUnexpectedClose([this, l = link.get()](const std::string& message) {
      closeMessages.push_back(message);
      openDuringCallback = l->isOpen();
    });
    return link;
  }
  std::unique_ptr<Win32SerialLink> openLink(const std::string& port = "COM5", int rate = 1000000) {
    auto link = makeLink();
    runNow(link->open(rate, port));
    // Clears the records of the open itself, so tests only see the calls that come after it.
    fake.calls.clear();
    fake.timeouts.clear();
    return link;
  }
  void expectClosed(const Win32SerialLink& link) {
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(link.portName(), std::nullopt);
    EXPECT_EQ(link.baudRate(), std::nullopt);
  }

  Kernel32Script fake;
  std::map<std::string, int> lookups;
  std::vector<std::string> closeMessages;
  bool openDuringCallback = true;
};

std::u16string dosList(std::initializer_list<const char16_t*> names) {
  std::u16string all;
  // Each name ends with a NUL, and an extra NUL ends the whole list, the layout QueryDosDeviceW
  // uses.
  for (const auto* name : names) all += std::u16string(name) + u'\0';
  return all + u'\0';
}

TEST_F(Win32SerialLinkTest, ListsComPortsInPortNumberOrder) {
  struct Case {
    const char* what;
    std::u16string devices;
    std::optional<win32::Dword> result;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"mixed names", dosList({u"COM10", u"Global", u"com3", u"COM2", u"COMX"}), {}, {"COM2", "com3", "COM10"}},
      {"nothing stored", dosList({u"COM1"}), 0, {}},
      {"only the stored characters count", dosList({u"COM10", u"COM2"}), 6, {"COM10"}},
      {"no terminating NUL", u"COM4", {}, {"COM4"}},
      {"COM alone and signs are not ports", dosList({u"COM", u"COM-1", u"COM+2", u"COM 3", u"ACOM4"}), {}, {}},
      {"equal numbers keep their order", dosList({u"COM07", u"com7", u"COM1"}), {}, {"COM1", "COM07", "com7"}},
  };
  auto link = makeLink();
  for (const auto& c : cases) {
    fake.dosDevices = c.devices;
    fake.dosResult = c.result;
    EXPECT_EQ(runNow(link->availablePortNames()), c.expected) << c.what;
  }
  EXPECT_TRUE(fake.dosNameNull);
  // The name argument is null, which asks for every device name, and the first buffer holds 65536
  // characters.
  EXPECT_EQ(fake.dosCapacity, 65536u);
}

TEST_F(Win32SerialLinkTest, ALongDeviceListGrowsTheBufferUntilItFitsUpToFourMebibytes) {
  // 1,500 interface names of 80 characters each (120,000 characters, past the first buffer), ports last.
  std::u16string devices;
  for (int i = 0; i < 1500; ++i) {
    std::u16string name = u"USB#VID_0483&PID_5740#" + win32::toUtf16(std::to_string(i));
    name.resize(80, u'x');
    devices += name + u'\0';
  }
  devices += dosList({u"COM12", u"COM5"});
  ASSERT_GT(devices.size(), 65536u);
  auto link = makeLink();
  fake.dosDevices = devices;
  EXPECT_EQ(runNow(link->availablePortNames()), (std::vector<std::string>{"COM5", "COM12"}));
  // The first call does not fit, the second at twice the size does, so there are exactly two
  // calls.
  EXPECT_EQ(fake.dosCapacities, (std::vector<win32::Dword>{65536, 131072}));

  // Another failure is no reason to grow; a list that never fits stops at the largest buffer.
  struct Case {
    const char* what;
    std::optional<win32::Dword> error;
    std::vector<win32::Dword> capacities;
  };
  // Error 5 stops after one call. Errors 234 and 122 double the buffer each time until 2097152
  // characters, which is 4 MiB at two bytes each, and then give up with an empty list.
  const std::vector<Case> cases = {
      {"access denied", 5, {65536}},
      {"more data, always", 234, {65536, 131072, 262144, 524288, 1048576, 2097152}},
      {"insufficient buffer, always", 122, {65536, 131072, 262144, 524288, 1048576, 2097152}},
  };
  for (const auto& c : cases) {
    fake.dosCapacities.clear();
    fake.dosError = c.error;
    EXPECT_EQ(runNow(link->availablePortNames()), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(fake.dosCapacities, c.capacities) << c.what;
  }
}

TEST_F(Win32SerialLinkTest, OpensTheDevicePathWithExclusiveReadWriteAccess) {
  struct Case {
    std::string name;
    std::u16string path;
  };
  for (const auto& c : std::vector<Case>{{"COM5", uR"(\\.\COM5)"}, {R"(\\.\COM5)", uR"(\\.\COM5)"},
                                         {"COM12", uR"(\\.\COM12)"}}) {
    auto link = makeLink();
    runNow(link->open(115200, c.name));
    EXPECT_EQ(fake.openedPath, c.path) << c.name;
    EXPECT_EQ(link->portName(), c.name);
  }
  // 0xC0000000 is GENERIC_READ | GENERIC_WRITE, share mode 0 means no sharing, 3 is OPEN_EXISTING,
  // and flags 0 means plain synchronous I/O.
  EXPECT_THAT(fake.openArgs, ElementsAre(0xC0000000u, 0u, 3u, 0u));
  EXPECT_TRUE(fake.openPointersNull);
}

TEST_F(Win32SerialLinkTest, OpenConfiguresRaw8N1At50MsAndRaisesDtrThenRts) {
  auto link = makeLink();
  runNow(link->open(1000000, "COM5"));
  EXPECT_TRUE(link->isOpen());
  EXPECT_EQ(link->baudRate(), 1000000);

  // 28 is sizeof(DCB). The structure goes in zeroed apart from its length.
  EXPECT_EQ(fake.dcbIn.DCBlength, 28u);  // zeroed buffer with its length set
  EXPECT_EQ(fake.dcbIn.BaudRate, 0u);
  EXPECT_EQ(fake.dcbIn.flags, 0u);
  ASSERT_EQ(fake.dcbSet.size(), 1u);
  const win32::Dcb& dcb = fake.dcbSet[0];
  EXPECT_EQ(dcb.DCBlength, 28u);
  EXPECT_EQ(dcb.BaudRate, 1000000u);
  // Only the lowest flag bit (fBinary) is set, so flow control and DTR/RTS handshaking are off.
  EXPECT_EQ(dcb.flags, 1u);
  EXPECT_EQ(dcb.wReserved, 0);
  EXPECT_EQ(dcb.XonLim, 128);
  EXPECT_EQ(dcb.XoffLim, 128);
  // ByteSize 8, Parity 0 (none) and StopBits 0 (one stop bit) make up 8N1.
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, 0);
  EXPECT_EQ(dcb.StopBits, 0);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0x1A);
  EXPECT_EQ(dcb.EvtChar, 0x10);
  EXPECT_EQ(dcb.wReserved1, 0);

  ASSERT_EQ(fake.timeouts.size(), 1u);
  const auto& t = fake.timeouts[0];
  EXPECT_THAT((std::vector<win32::Dword>{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                                         t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                                         t.WriteTotalTimeoutConstant}),
              ElementsAre(0xFFFFFFFFu, 0xFFFFFFFFu, 50u, 0u, 5000u));
  // 5 is SETDTR and 3 is SETRTS, sent in that order after the timeouts are set.
  EXPECT_THAT(fake.escapes, ElementsAre(5u, 3u));
  EXPECT_THAT(fake.calls, ElementsAre("CreateFileW", "GetCommState", "SetCommState", "SetCommTimeouts",
                                      "EscapeCommFunction", "EscapeCommFunction"));
}

TEST_F(Win32SerialLinkTest, FailedOpenNamesThePortAsPassedAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    std::function<void(Kernel32Script&)> arrange;
    std::string message;
    bool handleClosed;
  };
  const std::vector<Case> cases = {
      {"invalid handle", [](auto& f) { f.createResult = win32::kInvalidHandleValue, f.lastError = 2; },
       "无法打开串口 COM7（错误码 2）", false},
      {"null handle", [](auto& f) { f.createResult = nullptr, f.lastError = 5; }, "无法打开串口 COM7（错误码 5）",
       false},
      {"GetCommState", [](auto& f) { f.getCommStateOk = false, f.lastError = 31; }, "GetCommState 失败（错误码 31）",
       true},
      {"SetCommState", [](auto& f) { f.setCommStateOk = false, f.lastError = 87; }, "SetCommState 失败（错误码 87）",
       true},
      {"SetCommTimeouts", [](auto& f) { f.setTimeoutsOk = false, f.lastError = 1; },
       "SetCommTimeouts 失败（错误码 1）", true},
  };
  for (const auto& c : cases) {
    // Resets the script so no case sees another case's answers or records.
    fake = {};
    c.arrange(fake);
    auto link = makeLink();
    EXPECT_EQ(osErrorOf([&] { runNow(link->open(115200, "COM7")); }), c.message) << c.what;
    expectClosed(*link);
    // The handle is closed only when CreateFileW actually returned one and a later configuration
    // step failed.
    EXPECT_EQ(fake.closed, c.handleClosed ? std::vector<win32::Handle>{kPort} : std::vector<win32::Handle>{})
        << c.what;
    EXPECT_TRUE(fake.escapes.empty()) << c.what;
  }
  EXPECT_TRUE(closeMessages.empty());  // a failed open is no unexpected close
}

TEST_F(Win32SerialLinkTest, FailedOpenReadsAsTheBridgeReportsIt) {
  fake.createResult = win32::kInvalidHandleValue;
  fake.lastError = 2;
  auto link = makeLink();
  try {
    runNow(link->open(115200, "COM7"));
    FAIL() << "open succeeded";
  } catch (const SerialOsError& error) {
    EXPECT_EQ(error.code(), 2);
    // failureText adds the "Bad state: " prefix, so the text the bridge builds names the port
    // twice.
    EXPECT_EQ("无法打开串口 COM7: " + failureText(error), "无法打开串口 COM7: Bad state: 无法打开串口 COM7（错误码 2）");
  }
}

TEST_F(Win32SerialLinkTest, OpenWithoutANameFailsBeforeTouchingTheApi) {
  auto link = makeLink();
  EXPECT_EQ(stateErrorOf([&] { runNow(link->open(115200, "")); }), "未指定串口");
  // Not a single kernel32 function was called, not even a lookup's first use.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Win32SerialLinkTest, OpenOnAnOpenLinkKeepsTheFirstPortAndRate) {
  auto link = openLink("COM5", 1000000);
  runNow(link->open(9600, "COM9"));
  EXPECT_EQ(link->portName(), "COM5");
  EXPECT_EQ(link->baudRate(), 1000000);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Win32SerialLinkTest, ReadTimeoutIsWholeMillisecondsRoundedUpWithinTheDriversRange) {
  struct Case {
    std::chrono::microseconds timeout;
    win32::Dword ms;
  };
  const std::vector<Case> cases = {
      {500us, 1}, {0us, 1}, {-5ms, 1}, {1001us, 2}, {1999us, 2}, {2000us, 2}, {29001us, 30}, {30ms, 30}, {4294967294ms, 0xFFFFFFFE},
      {std::chrono::hours(24 * 365 * 200), 0xFFFFFFFE},
  };
  auto link = openLink();
  for (const auto& c : cases) {
    fake.timeouts.clear();
    // Every read sets the time-outs again, even when the value is unchanged from the previous
    // read.
    runNow(link->nextChunk(c.timeout));
    ASSERT_EQ(fake.timeouts.size(), 1u);
    EXPECT_EQ(fake.timeouts[0].ReadTotalTimeoutConstant, c.ms) << c.timeout.count() << " us";
    EXPECT_EQ(fake.timeouts[0].ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(fake.timeouts[0].WriteTotalTimeoutConstant, 5000u);
    EXPECT_EQ(serialReadTimeoutMs(c.timeout), c.ms);
  }
  // Each read offers a 4096-byte buffer.
  EXPECT_EQ(fake.readCapacity, 4096u);
}

TEST_F(Win32SerialLinkTest, ReadHandsOverWhatArrivedOrNothing) {
  auto link = openLink();
  fake.readData = {0xFF, 0xFF, 0x01};
  EXPECT_EQ(runNow(link->nextChunk(30ms)), (SerialBytes{0xFF, 0xFF, 0x01}));
  fake.readData.clear();
  EXPECT_EQ(runNow(link->nextChunk(30ms)), std::nullopt);
  EXPECT_TRUE(link->isOpen());
  fake.readData.assign(5000, 0x55);
  // With 5000 bytes waiting, one read hands over only as many as its 4096-byte buffer holds.
  EXPECT_EQ(runNow(link->nextChunk(30ms))->size(), 4096u);
  EXPECT_TRUE(closeMessages.empty());
}

TEST_F(Win32SerialLinkTest, FailedReadOrWriteClosesThenTellsTheCallbackOnceThenFails) {
  struct Case {
    const char* what;
    std::function<void(Kernel32Script&)> arrange;
    std::function<void(Win32SerialLink&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"read", [](auto& f) { f.readOk = false, f.lastError = 995; },
       [](auto& l) { runNow(l.nextChunk(30ms)); }, "串口读取失败（错误码 995）"},
      {"write", [](auto& f) { f.writeOk = false, f.lastError = 22; },
       [](auto& l) { runNow(l.write({1, 2, 3})); }, "串口写入失败（错误码 22）"},
      {"short write", [](auto& f) { f.writeAccepts = 2; }, [](auto& l) { runNow(l.write({1, 2, 3})); },
       "串口写入失败（错误码 1460）"},
  };
  for (const auto& c : cases) {
    fake = {};
    closeMessages.clear();
    openDuringCallback = true;
    auto link = openLink();
    c.arrange(fake);
    EXPECT_EQ(osErrorOf([&] { c.call(*link); }), c.message) << c.what;
    expectClosed(*link);
    EXPECT_THAT(closeMessages, ElementsAre(c.message)) << c.what;
    EXPECT_FALSE(openDuringCallback) << c.what;
    EXPECT_EQ(fake.closed, std::vector<win32::Handle>{kPort}) << c.what;
    // Closed now: later calls fail plainly and the callback does not run again.
    EXPECT_EQ(stateErrorOf([&] { c.call(*link); }), "串口未连接") << c.what;
    EXPECT_EQ(closeMessages.size(), 1u) << c.what;
  }
}

TEST_F(Win32SerialLinkTest, WriteHandsAllBytesOverInOneCallThenFlushes) {
  auto link = openLink();
  runNow(link->write({0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}));
  EXPECT_EQ(fake.written, (SerialBytes{0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}));
  // FlushFileBuffers follows the write even though the fake reports that it failed.
  EXPECT_THAT(fake.calls, ElementsAre("WriteFile", "FlushFileBuffers"));
}

TEST_F(Win32SerialLinkTest, ClosedLinkRefusesIoAndIgnoresDiscardAndClose) {
  auto link = makeLink();
  EXPECT_EQ(stateErrorOf([&] { runNow(link->nextChunk(30ms)); }), "串口未连接");
  EXPECT_EQ(stateErrorOf([&] { runNow(link->write({1})); }), "串口未连接");
  link->discardInput();
  runNow(link->close());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(closeMessages.empty());
}

TEST_F(Win32SerialLinkTest, DiscardInputPurgesTheReceiveBuffer) {
  auto link = openLink();
  link->discardInput();
  // 0x0008 is PURGE_RXCLEAR, which clears only the receive side.
  EXPECT_THAT(fake.purges, ElementsAre(0x0008u));
}

TEST_F(Win32SerialLinkTest, SetBaudRateRemembersWhenClosedAndReconfiguresWhenOpen) {
  auto link = makeLink();
  runNow(link->setBaudRate(115200));
  EXPECT_EQ(link->baudRate(), 115200);
  EXPECT_FALSE(link->isOpen());
  EXPECT_TRUE(fake.calls.empty());

  link = openLink("COM5", 1000000);
  fake.dcbSet.clear();
  runNow(link->nextChunk(10ms));  // read time-out now 10 ms
  fake.calls.clear();
  fake.timeouts.clear();
  runNow(link->setBaudRate(115200));
  EXPECT_EQ(link->baudRate(), 115200);
  ASSERT_EQ(fake.dcbSet.size(), 1u);
  EXPECT_EQ(fake.dcbSet[0].BaudRate, 115200u);
  ASSERT_EQ(fake.timeouts.size(), 1u);
  // Reconfiguring restores the 50 ms read constant, not the 10 ms set by the last read.
  EXPECT_EQ(fake.timeouts[0].ReadTotalTimeoutConstant, 50u);
  EXPECT_THAT(fake.calls, ElementsAre("GetCommState", "SetCommState", "SetCommTimeouts"));  // no DTR/RTS again
}

TEST_F(Win32SerialLinkTest, FailedReconfigurationLeavesThePortOpen) {
  auto link = openLink("COM5", 1000000);
  fake.setCommStateOk = false;
  fake.lastError = 87;
  // The failed SetCommState keeps the previous rate, and the port stays open.
  EXPECT_EQ(osErrorOf([&] { runNow(link->setBaudRate(3)); }), "SetCommState 失败（错误码 87）");
  EXPECT_TRUE(link->isOpen());
  EXPECT_EQ(link->baudRate(), 1000000);
  EXPECT_TRUE(closeMessages.empty());
}

TEST_F(Win32SerialLinkTest, CloseForgetsThePortWithoutTheCallbackAndTheLinkOpensAgain) {
  auto link = openLink("COM5", 1000000);
  runNow(link->close());
  expectClosed(*link);
  EXPECT_EQ(fake.closed, std::vector<win32::Handle>{kPort});
  EXPECT_TRUE(closeMessages.empty());
  runNow(link->open(115200, "COM6"));
  EXPECT_EQ(link->portName(), "COM6");
  EXPECT_EQ(link->baudRate(), 115200);
}

TEST_F(Win32SerialLinkTest, DestroyingAnOpenLinkClosesItsHandle) {
  // Destroying an open link closes its handle without running the unexpected-close callback.
  openLink().reset();
  EXPECT_EQ(fake.closed, std::vector<win32::Handle>{kPort});
  EXPECT_TRUE(closeMessages.empty());
}

TEST_F(Win32SerialLinkTest, BindsEachFunctionByNameOnFirstUseAndKeepsIt) {
  auto link = makeLink();
  EXPECT_TRUE(lookups.empty());
  // Two full rounds of every operation, yet each function is looked up only once, so the first
  // binding is kept and reused.
  for (int round = 0; round < 2; ++round) {
    runNow(link->availablePortNames());
    runNow(link->open(115200, "COM5"));
    runNow(link->write({1}));
    runNow(link->nextChunk(1ms));
    link->discardInput();
    runNow(link->close());
  }
  std::map<std::string, int> once;
  for (const char* name : {"CreateFileW", "CloseHandle", "ReadFile", "WriteFile", "FlushFileBuffers", "PurgeComm",
                           "EscapeCommFunction", "GetLastError", "GetCommState", "SetCommState", "SetCommTimeouts",
                           "QueryDosDeviceW"}) {
    once[name] = 1;
  }
  EXPECT_EQ(lookups, once);
}

TEST_F(Win32SerialLinkTest, AMissingFunctionIsAClearFailure) {
  fake = {};
  // SetCommState is looked up during the open, after CreateFileW already succeeded, so the handle
  // is closed again.
  auto link = makeLink({"PurgeComm", "SetCommState"});
  EXPECT_EQ(stateErrorOf([&] { runNow(link->open(115200, "COM5")); }), "kernel32.dll 中找不到函数 SetCommState");
  expectClosed(*link);
  EXPECT_EQ(fake.closed, std::vector<win32::Handle>{kPort});

  link = makeLink({"PurgeComm"});
  runNow(link->open(115200, "COM5"));
  // PurgeComm is needed only by discardInput, so its absence surfaces there and leaves the link
  // open.
  EXPECT_EQ(stateErrorOf([&] { link->discardInput(); }), "kernel32.dll 中找不到函数 PurgeComm");
  EXPECT_TRUE(link->isOpen());
}

TEST(Win32SerialLinkLibrary, IsSupportedWhereKernel32Loads) {
  Win32SerialLink link;
#if defined(_WIN32)
  EXPECT_TRUE(runNow(link.isSupported()));
#else
  EXPECT_FALSE(runNow(link.isSupported()));
  // Off Windows, the default link finds no kernel32 functions, so listing ports fails on the first
  // one it needs.
  EXPECT_EQ(stateErrorOf([&] { runNow(link.availablePortNames()); }), "kernel32.dll 中找不到函数 QueryDosDeviceW");
#endif
}

TEST(Win32SerialDevice, PathAndInvalidHandles) {
  EXPECT_EQ(win32SerialDevicePath("COM5"), R"(\\.\COM5)");
  EXPECT_EQ(win32SerialDevicePath(R"(\\.\COM5)"), R"(\\.\COM5)");
  // Only the "\\.\" prefix is recognised. Any other name, including one starting with "\\?\", gets
  // that prefix put in front of it.
  EXPECT_EQ(win32SerialDevicePath(R"(\\?\COM5)"), R"(\\.\\\?\COM5)");
  EXPECT_TRUE(isInvalidWin32FileHandle(nullptr));
  EXPECT_TRUE(isInvalidWin32FileHandle(win32::kInvalidHandleValue));
  EXPECT_FALSE(isInvalidWin32FileHandle(kPort));
}

}  // namespace
}  // namespace corvantis::serial
