// A diagnostic probe: runs the bridge worker on a port, in the proxy's place, and prints every event it
// gets back, one per line. It can load a firmware file and upgrade one servo with it. Never part of the
// bundle.
//
//   bridge_probe --port PORT [--baud 1000000] [--keys FOLDER] [--load FILE]
//                [--upgrade FILE (--servo ID | --force) [--erase-nvs] [--cancel-at STAGE]] [--timeout-s 120]
//
// --keys names the folder of firmware_keys.json (default: the worker's own rule, beside the program).
// --cancel-at sends one cancel when the first progress report of STAGE arrives.
// Exit code: 0 when every step succeeded, 1 when one failed, 2 for a bad command line.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/serial/serial_link.hpp"
#include "app/backend/serial/src/servo_bridge_worker.hpp"
#include "app/backend/serial/src/system_firmware_reader.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/worker/worker.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::serial;
using Kind = ServoEventKind;

struct Options {
  std::string port;
  int baud = 1000000;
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
               "bridge_probe: %s\nusage: bridge_probe --port PORT [--baud N] [--keys FOLDER] [--load FILE]\n"
               "       [--upgrade FILE (--servo ID | --force) [--erase-nvs] [--cancel-at STAGE]] [--timeout-s N]\n",
               why.c_str());
  return 2;
}

std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](int& out) {
      auto text = value();
      if (!text) return false;
      try {
        std::size_t used = 0;
        out = std::stoi(*text, &used);
        return used == text->size();
      } catch (...) {
        return false;
      }
    };
    bool ok = true;
    if (arg == "--port") {
      auto v = value();
      ok = v.has_value();
      if (v) o.port = *v;
    } else if (arg == "--baud") {
      ok = number(o.baud);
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
      return std::nullopt;
    }
    if (!ok) {
      error = "missing or bad value for " + arg;
      return std::nullopt;
    }
  }
  if (o.port.empty()) error = "--port is required";
  if (o.upgrade && !o.force && !o.servo) error = "--upgrade needs --servo ID or --force";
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

// The proxy's half of the conversation: commands in order, one step after the other.
class Probe {
 public:
  Probe(Options options, async::ThreadLoop& loop) : _o(std::move(options)), _loop(loop) {}

  void received(BridgeWorkerOutbound message) {
    if (auto* ready = std::get_if<BridgeWorkerReady>(&message)) {
      _commands = ready->commandPort;
      std::vector<BridgeArgument> args;
      args.emplace_back(_o.port);
      args.emplace_back(std::int64_t{_o.baud});
      _connectId = _send(BridgeOperation::connect, std::move(args));
    } else if (auto* envelope = std::get_if<BridgeWorkerEnvelope>(&message)) {
      for (auto& output : envelope->outputs) _output(output);
      _commands->send(BridgeWorkerAck{envelope->sequence});
    } else {
      line("closed");
      _loop.quit();
    }
  }

  void fail(const std::string& why) {
    line("failed: " + why);
    _failed = true;
    _finish();
  }

  bool failed() const { return _failed; }

 private:
  std::uint64_t _send(BridgeOperation operation, std::vector<BridgeArgument> args) {
    const auto id = ++_lastId;
    _commands->send(BridgeWorkerCommand{id, operation, std::move(args)});
    return id;
  }

  void _output(const BridgeWorkerOutput& output) {
    if (!output.event) return;
    const auto id = output.requestId.value_or(0);
    line(std::to_string(id) + " " + output.event->toString());
    const auto& kind = *output.event;
    if (kind.is<Kind::Error>() && (id == _connectId || id == _loadId || id == _upgradeId)) {
      _failed = true;
      _finish();
      return;
    }
    if (id == _connectId && kind.is<Kind::Connected>()) return _next();
    if (id == _loadId && kind.is<Kind::OperationComplete>()) return _next();
    if (id == _upgradeId) {
      if (auto* progress = kind.as<Kind::FirmwareProgress>()) {
        if (progress->stage == "write" && progress->percent == 0) _writeStart = _loop.now();
        if (progress->stage == "verify" && progress->percent == 0 && _writeStart) {
          line("write took " + std::to_string((_loop.now() - *_writeStart).count() / 1000) + " ms");
        }
        if (_o.cancelAt && progress->stage == *_o.cancelAt && !_cancelSent) {
          _cancelSent = true;
          line("cancel sent at " + progress->stage);
          _send(BridgeOperation::cancelFirmwareUpdate, {});
        }
      } else if (auto* finished = kind.as<Kind::FirmwareFinished>()) {
        if (_upgradeStart) {
          line("upgrade took " + std::to_string((_loop.now() - *_upgradeStart).count() / 1000) + " ms");
        }
        if (!finished->success) _failed = true;
        _next();
      }
    }
  }

  // The file's bytes and name, the first two arguments of both firmware commands; none when unreadable.
  std::vector<BridgeArgument> _fileArguments(const std::string& path) {
    std::vector<BridgeArgument> args;
    auto bytes = readFile(path);
    if (!bytes) {
      fail("cannot read " + path);
      return args;
    }
    args.emplace_back(TransferableBytes(std::move(*bytes)));
    args.emplace_back(path);
    return args;
  }

  // The next step: load, upgrade, then shut down.
  void _next() {
    if (_o.load && !_loadId) {
      auto args = _fileArguments(*_o.load);
      if (args.empty()) return;
      _loadId = _send(BridgeOperation::loadFirmware, std::move(args));
      return;
    }
    if (_o.upgrade && !_upgradeId) {
      auto args = _fileArguments(*_o.upgrade);
      if (args.empty()) return;
      if (_o.force && !_o.servo) {
        args.emplace_back(std::monostate{});
      } else {
        args.emplace_back(std::int64_t{*_o.servo});
      }
      args.emplace_back(_o.force);
      args.emplace_back(_o.eraseNvs);
      _upgradeStart = _loop.now();
      _upgradeId = _send(BridgeOperation::startFirmwareUpdate, std::move(args));
      return;
    }
    _finish();
  }

  void _finish() {
    if (_shutdownSent) return;
    _shutdownSent = true;
    if (_commands) {
      _commands->send(BridgeWorkerShutdown{});
    } else {
      _loop.quit();
    }
  }

  Options _o;
  async::ThreadLoop& _loop;
  std::optional<worker::SendPort<BridgeWorkerInbound>> _commands;
  std::uint64_t _lastId = 0;
  std::uint64_t _connectId = 0;
  std::uint64_t _loadId = 0;
  std::uint64_t _upgradeId = 0;
  std::optional<async::Duration> _upgradeStart;
  std::optional<async::Duration> _writeStart;
  bool _cancelSent = false;
  bool _shutdownSent = false;
  bool _failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse(argc, argv, error);
  if (!options) return usage(error);

  FirmwareFileReader reader =
      options->keys ? firmwareFileReaderFrom(*options->keys) : systemFirmwareFileReader();
  async::ThreadLoop loop;
  Probe probe(*options, loop);
  worker::ReceivePort<BridgeWorkerOutbound> replies(loop, [&](BridgeWorkerOutbound m) { probe.received(std::move(m)); });
  worker::ReceivePort<worker::WorkerExit> exits(loop, [&](worker::WorkerExit) { loop.quit(); });
  worker::ReceivePort<worker::WorkerError> errors(loop, [&](worker::WorkerError e) { probe.fail(e.message); });
  auto guard = loop.setTimeout(std::chrono::seconds(options->timeoutSeconds), [&] {
    line("failed: timed out");
    std::fflush(stdout);
    std::_Exit(1);  // the worker may be blocked in a serial call: do not wait for it
  });

  worker::Worker bridgeWorker(
      [bootstrap = BridgeWorkerBootstrap{replies.sendPort()}, reader](worker::WorkerContext& context) mutable {
        runServoBridgeWorker(std::move(bootstrap), context, createSystemSerialLink(), std::move(reader));
      },
      errors.sendPort(), exits.sendPort());
  loop.run();
  bridgeWorker.join();
  return probe.failed() ? 1 : 0;
}
