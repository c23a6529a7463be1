// A diagnostic probe: drives the bridge through the bridge proxy and its worker, exactly as the
// application does, and prints every event it gets back, one per line ("<request id> <event>").
// Never part of the bundle.
//
//   bridge_probe --port PORT [--baud 1000000] [--session] [--write ID:ADDRESS:VALUE]
//                [--poll-hz HZ [--poll-s SECONDS]] [--keys FOLDER] [--load FILE]
//                [--upgrade FILE (--servo ID | --force) [--erase-nvs] [--cancel-at STAGE]] [--timeout-s 120]
//
// In order: list the ports, connect; --session scans the bus and reads the status of every servo found and
// the parameters of the first; --write writes one parameter byte and reads the parameters back; --poll-hz
// polls the first servo found (or --servo) for --poll-s seconds (5) while moving it every 100 ms; --load and
// --upgrade run the firmware operations; then disconnect. --keys names the folder of firmware_keys.json
// (default: beside the program). --cancel-at sends one cancel at the first progress report of STAGE.
// Exit code: 0 when every step succeeded, 1 when one failed or the connection was lost, 2 for a bad command
// line.

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/link/serial_link.hpp"
#include "app/backend/serial/worker/background_servo_bridge.hpp"
#include "app/backend/serial/worker/servo_bridge_worker.hpp"
#include "app/backend/serial/firmware/system_firmware_reader.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::serial;
using namespace std::chrono_literals;
using Kind = ServoEventKind;

struct ParameterWrite {
  int servoId = 0;
  int address = 0;
  int value = 0;
};

struct Options {
  std::string port;
  int baud = 1000000;
  bool session = false;
  std::optional<ParameterWrite> write;
  std::optional<int> pollHz;
  int pollSeconds = 5;
  std::optional<std::string> keys;
  std::optional<std::string> load;
  std::optional<std::string> upgrade;
  std::optional<int> servo;
  bool force = false;
  bool eraseNvs = false;
  std::optional<std::string> cancelAt;
  int timeoutSeconds = 120;
};

int usage(const std::string& why) {
  std::fprintf(stderr,
               "bridge_probe: %s\nusage: bridge_probe --port PORT [--baud N] [--session] [--write ID:ADDRESS:VALUE]\n"
               "       [--poll-hz HZ [--poll-s S]] [--keys FOLDER] [--load FILE]\n"
               "       [--upgrade FILE (--servo ID | --force) [--erase-nvs] [--cancel-at STAGE]] [--timeout-s N]\n",
               why.c_str());
  return 2;
}

std::optional<int> wholeNumber(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used, 0);
    if (used == text.size()) return value;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<ParameterWrite> parameterWrite(const std::string& text) {
  const auto first = text.find(':');
  const auto second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto id = wholeNumber(text.substr(0, first));
  auto address = wholeNumber(text.substr(first + 1, second - first - 1));
  auto value = wholeNumber(text.substr(second + 1));
  if (!id || !address || !value || *value < 0 || *value > 255) return std::nullopt;
  return ParameterWrite{*id, *address, *value};
}

std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc && error.empty(); ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](int& out) {
      auto text = value();
      auto parsed = text ? wholeNumber(*text) : std::nullopt;
      if (parsed) out = *parsed;
      return parsed.has_value();
    };
    bool ok = true;
    if (arg == "--port") {
      auto v = value();
      ok = v.has_value();
      o.port = v.value_or("");
    } else if (arg == "--baud") {
      ok = number(o.baud);
    } else if (arg == "--session") {
      o.session = true;
    } else if (arg == "--write") {
      auto text = value();
      o.write = text ? parameterWrite(*text) : std::nullopt;
      ok = o.write.has_value();
    } else if (arg == "--poll-hz") {
      int hz = 0;
      ok = number(hz);
      o.pollHz = hz;
    } else if (arg == "--poll-s") {
      ok = number(o.pollSeconds);
    } else if (arg == "--keys") {
      o.keys = value();
      ok = o.keys.has_value();
    } else if (arg == "--load") {
      o.load = value();
      ok = o.load.has_value();
    } else if (arg == "--upgrade") {
      o.upgrade = value();
      ok = o.upgrade.has_value();
    } else if (arg == "--servo") {
      int id = 0;
      ok = number(id);
      o.servo = id;
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--erase-nvs") {
      o.eraseNvs = true;
    } else if (arg == "--cancel-at") {
      o.cancelAt = value();
      ok = o.cancelAt.has_value();
    } else if (arg == "--timeout-s") {
      ok = number(o.timeoutSeconds);
    } else {
      error = "unknown argument " + arg;
    }
    if (!ok) error = "missing or bad value for " + arg;
  }
  if (error.empty() && o.port.empty()) error = "--port is required";
  if (error.empty() && o.upgrade && !o.force && !o.servo) error = "--upgrade needs --servo ID or --force";
  if (!error.empty()) return std::nullopt;
  return o;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Prints every event and lets the scenario wait for the one that ends a step.
class Probe {
 public:
  Probe(Options options, BackgroundServoBridge& bridge, async::ThreadLoop& loop)
      : o(std::move(options)), bridge(bridge), loop(loop),
        _subscription(bridge.events().listen([this](const ServoEvent& e) { _received(e); })) {}

  // The first event of request `id` that `done` accepts within `limit` (any error ends the wait too).
  async::Future<ServoEvent> until(ServoRequestId id, std::function<bool(const Kind&)> done,
                                  std::chrono::seconds limit) {
    _waitId = id;
    _done = std::move(done);
    _waiter.emplace();
    return async::withTimeout(_waiter->future(), limit,
                              "no answer within " + std::to_string(limit.count()) + " s");
  }

  Options o;
  BackgroundServoBridge& bridge;
  async::ThreadLoop& loop;
  bool failed = false;
  bool connectionLost = false;
  std::vector<int> found;
  ServoRequestId pollId = 0;
  bool pollStopped = false;  // the session has ended (asked, or the port went away)
  std::size_t samples = 0;
  std::size_t realtimeErrors = 0;
  ServoRequestId upgradeId = 0;
  std::optional<async::Duration> writeStart;
  bool cancelSent = false;

 private:
  void _received(const ServoEvent& e) {
    const auto& kind = e.kind;
    if (const auto* batch = kind.as<Kind::RealtimeSamples>()) {
      samples += batch->samples.size();  // too many to print one by one
    } else {
      line(std::to_string(e.requestId) + " " + kind.toString());
    }
    if (e.requestId == pollId && kind.is<Kind::RealtimeError>()) ++realtimeErrors;
    if (e.requestId == pollId && kind.is<Kind::RealtimeStopped>()) pollStopped = true;
    // The probe never asks for the connection state: a closed one is the port failing under it.
    if (const auto* state = kind.as<Kind::ConnectionState>(); state && !state->connected) connectionLost = true;
    if (e.requestId == upgradeId) _upgradeProgress(kind);
    if (_waiter && e.requestId == _waitId && (kind.is<Kind::Error>() || _done(kind))) {
      auto waiter = std::move(*_waiter);
      _waiter.reset();
      _waitId = 0;
      waiter.complete(e);
    }
  }

  void _upgradeProgress(const Kind& kind) {
    const auto* progress = kind.as<Kind::FirmwareProgress>();
    if (!progress) return;
    if (progress->stage == "write" && progress->percent == 0) writeStart = loop.now();
    if (progress->stage == "verify" && progress->percent == 0 && writeStart) {
      line("write took " + std::to_string((loop.now() - *writeStart).count() / 1000) + " ms");
    }
    if (o.cancelAt && progress->stage == *o.cancelAt && !cancelSent) {
      cancelSent = true;
      line("cancel sent at " + progress->stage);
      bridge.cancelFirmwareUpdate();
    }
  }

  ServoRequestId _waitId = 0;
  std::function<bool(const Kind&)> _done;
  std::optional<async::Completer<ServoEvent>> _waiter;
  async::Subscription _subscription;
};

template <class K>
bool is(const Kind& kind) {
  return kind.is<K>();
}

// One step: waits for its answer; an error or no answer fails the run.
async::Task<std::optional<ServoEvent>> step(Probe* probe, ServoRequestId id, std::function<bool(const Kind&)> done,
                                            std::chrono::seconds limit = 30s) {
  std::optional<ServoEvent> answer;
  try {
    answer = co_await probe->until(id, std::move(done), limit);
  } catch (const std::exception& e) {
    line("failed: " + failureText(e));
  }
  if (!answer || answer->kind.is<Kind::Error>()) {
    probe->failed = true;
    co_return std::nullopt;
  }
  co_return answer;
}

std::optional<std::vector<std::uint8_t>> firmwareBytes(Probe* probe, const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) {
    line("failed: cannot read " + path);
    probe->failed = true;
  }
  return bytes;
}

async::Task<void> poll(Probe* probe, int servoId) {
  const auto& o = probe->o;
  probe->pollId = probe->bridge.startRealtime(servoId, *o.pollHz);
  const auto started = probe->loop.now();
  std::size_t writes = 0;
  std::size_t writeErrors = 0;
  for (int tick = 0; tick < o.pollSeconds * 10 && !probe->connectionLost; ++tick) {
    co_await async::delay(100ms);
    const auto move =
        probe->bridge.writePosition(servoId, WriteMode::normal, false, 0, 0, tick % 2 ? 1000 : 3000, 0, std::vector<int>());
    auto done = co_await step(probe, move, is<Kind::OperationComplete>);
    ++writes;
    if (!done) ++writeErrors;
  }
  co_await step(probe, probe->bridge.stopRealtime(probe->pollId), is<Kind::OperationComplete>);
  if (!probe->pollStopped) co_await step(probe, probe->pollId, is<Kind::RealtimeStopped>);
  const double seconds = static_cast<double>((probe->loop.now() - started).count()) / 1e6;
  line("polled " + std::to_string(probe->samples) + " samples in " + std::to_string(seconds) + " s (" +
       std::to_string(static_cast<double>(probe->samples) / seconds) + " Hz), " +
       std::to_string(probe->realtimeErrors) + " errors; " + std::to_string(writes) + " position writes, " +
       std::to_string(writeErrors) + " failed");
}

async::Task<void> scenario(Probe* probe) {
  auto& bridge = probe->bridge;
  const auto& o = probe->o;
  co_await step(probe, bridge.refreshPorts(), is<Kind::Ports>);
  auto connected = co_await step(probe, bridge.connect(o.port, o.baud), is<Kind::Connected>);
  if (connected && o.session) {
    const auto scanStarted = probe->loop.now();
    auto scan = co_await step(probe, bridge.startScan(), [](const Kind& k) {
      return k.is<Kind::ScanComplete>() || k.is<Kind::ScanCancelled>();
    });
    line("scan took " + std::to_string((probe->loop.now() - scanStarted).count() / 1000) + " ms");
    if (scan && scan->kind.is<Kind::ScanComplete>()) {
      for (auto id : scan->kind.as<Kind::ScanComplete>()->servos) probe->found.push_back(id);
    }
    for (int id : probe->found) co_await step(probe, bridge.readStatus(id), is<Kind::Status>);
    if (!probe->found.empty()) {
      co_await step(probe, bridge.readAllParameters(probe->found.front()), is<Kind::Parameters>);
    }
  }
  if (connected && o.write) {
    const std::vector<std::uint8_t> data(1, static_cast<std::uint8_t>(o.write->value));
    co_await step(probe, bridge.writeParameter(o.write->servoId, o.write->address, data),
                  is<Kind::OperationComplete>);
    co_await step(probe, bridge.readAllParameters(o.write->servoId), is<Kind::Parameters>);
  }
  if (connected && o.pollHz) {
    const int servoId = o.servo ? *o.servo : (probe->found.empty() ? 1 : probe->found.front());
    co_await poll(probe, servoId);
  }
  if (connected && o.load) {
    if (auto bytes = firmwareBytes(probe, *o.load)) {
      co_await step(probe, bridge.loadFirmware(std::move(*bytes), *o.load), is<Kind::OperationComplete>);
    }
  }
  if (connected && o.upgrade) {
    if (auto bytes = firmwareBytes(probe, *o.upgrade)) {
      std::optional<int> target;
      if (!o.force || o.servo) target = o.servo;
      const auto started = probe->loop.now();
      probe->upgradeId = bridge.startFirmwareUpdate(std::move(*bytes), *o.upgrade, target, o.force, o.eraseNvs);
      // A whole upgrade may take longer than one answer (a large image, a slow line): the run's own limit.
      auto finished = co_await step(probe, probe->upgradeId, is<Kind::FirmwareFinished>,
                                    std::chrono::seconds(o.timeoutSeconds));
      line("upgrade took " + std::to_string((probe->loop.now() - started).count() / 1000) + " ms");
      if (finished && !finished->kind.as<Kind::FirmwareFinished>()->success) probe->failed = true;
    }
  }
  co_await step(probe, bridge.disconnect(), is<Kind::Disconnected>);
  if (probe->connectionLost) {
    line("connection lost");
    probe->failed = true;
  }
  probe->loop.quit();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse(argc, argv, error);
  if (!options) return usage(error);

  FirmwareFileReader reader = options->keys ? firmwareFileReaderFrom(*options->keys) : systemFirmwareFileReader();
  async::ThreadLoop loop;
  // Made on the loop, which they belong to; gone before "closed" is printed.
  std::unique_ptr<BackgroundServoBridge> bridge;
  std::unique_ptr<Probe> probe;
  auto guard = loop.setTimeout(std::chrono::seconds(options->timeoutSeconds), [] {
    line("failed: timed out");
    std::_Exit(1);  // the worker may be blocked in a serial call: do not wait for it
  });
  loop.post([&] {
    bridge = std::make_unique<BackgroundServoBridge>(
        threadBridgeWorkerLauncher([reader](BridgeWorkerBootstrap bootstrap, worker::WorkerContext& context) {
          runServoBridgeWorker(std::move(bootstrap), context, createSystemSerialLink(), reader);
        }),
        [] { return true; });
    probe = std::make_unique<Probe>(*options, *bridge, loop);
    async::spawn(scenario(probe.get()));
  });
  loop.run();
  const bool failed = !probe || probe->failed;
  probe.reset();
  bridge.reset();  // the proxy shuts its worker down and waits for it
  line("closed");
  return failed ? 1 : 0;
}
