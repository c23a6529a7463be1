// A headless driver of the application store, for scenario tests and acceptance checks. Never part of
// the bundle.
//
//   store_harness [--settings DIR] [--locale LOCALE] [--port PATH [--device-root DIR]] < script
//
// The script has one command per line (blank lines and lines starting with # are skipped):
//   call NAME ARGS...   a public store operation by its name, arguments as JSON values; also
//                       setParameter FIELD VALUE, the parameter page's edit of one field
//   advance MS          moves the manual clock by MS (with --port: waits MS of real time)
//   until NAME VALUE MS waits until the store value NAME equals the JSON VALUE, at most MS; prints
//                       {"until": NAME, "reached": true/false}, and a value not reached fails the run
//   event {JSON}        hands a bridge event to the store: {"id": 3, "kind": "connected", ...} (not with --port)
//   print NAME          a store value by its name ("print" alone lists the names)
//   dispose             disposes the store
// Output, one JSON object per line: {"request": {...}} for every bridge request, {"event": {...}} for
// every bridge event as the store gets it, {"toast": {...}} for every toast when it appears,
// {"NAME": value} for print, {"tr": text} for call tr, {"error": ..., "line": N} for a bad line.
//
// --settings DIR keeps the settings in DIR/settings.json; --locale LOCALE puts "locale" into the stored
// settings; --port PATH runs the store over the real bridge (proxy, worker, serial link) on a real loop;
// --device-root DIR makes that bridge list the serial devices under DIR instead of /dev (a test puts a
// pseudo-terminal at DIR/serial/by-id/NAME, which comes and goes as a USB adapter would).
// Exit code 0, 1 when a script line failed, 2 for a bad command line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/backend/bridge_factory_io.hpp"
#include "app/state/app_store.hpp"
#include "app/state/file_reader_io.hpp"
#include "app/state/settings_storage_io.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timing.hpp"
#include "platform/win32/native_path.hpp"
#include "tests/support/device_root_bridge.hpp"
#include "tests/support/fake_servo_bridge.hpp"
#include "tools/store_harness/harness_json.hpp"
#include "tools/store_harness/printing_bridge.hpp"

namespace {

using namespace corvantis;
using harness::Json;

struct Options {
  std::optional<std::string> settingsDir;
  std::optional<std::string> locale;
  std::optional<std::string> port;
  std::optional<std::string> deviceRoot;
};

int usage(const std::string& error) {
  std::fprintf(stderr,
               "%s\nusage: store_harness [--settings DIR] [--locale LOCALE] [--port PATH [--device-root DIR]] "
               "< script\n",
               error.c_str());
  return 2;
}

std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string>* target = arg == "--settings" ? &options.settingsDir
                                         : arg == "--locale" ? &options.locale
                                         : arg == "--port"   ? &options.port
                                         : arg == "--device-root" ? &options.deviceRoot
                                                                  : nullptr;
    if (!target) {
      error = "unknown argument " + arg;
      return std::nullopt;
    }
    *target = next();
    if (!*target || (*target)->empty()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
  }
  if (options.deviceRoot && !options.port) {
    error = "--device-root needs --port";
    return std::nullopt;
  }
  return options;
}

void emit(const Json& line) { std::cout << line.dump() << '\n' << std::flush; }

// Reads the whole file at once: on the manual clock a helper thread's answer would race the clock.
class InlineFileReader final : public state::FileReader {
 public:
  async::Task<std::vector<std::uint8_t>> readBinaryFile(std::string path) override {
    co_return state::readWholeFile(path);
  }
};

struct Harness {
  Harness(async::EventLoop& l, ServoBridge& b, testing::FakeServoBridge* f, std::unique_ptr<state::SettingsStorage> s)
      : loop(l), bridge(b), fake(f), settings(std::move(s)) {}
  async::EventLoop& loop;
  ServoBridge& bridge;
  testing::FakeServoBridge* fake = nullptr;  // none over the real bridge
  std::unique_ptr<state::SettingsStorage> settings;
  state::NoFileDialog dialog;
  InlineFileReader inlineReader;
  // The helper-thread reader over the real bridge, the inline one on the manual clock.
  state::FileReader& reader() { return fake ? static_cast<state::FileReader&>(inlineReader) : state::systemFileReader(); }
  std::unique_ptr<harness::PrintingBridge> printing;
  std::unique_ptr<state::AppStore> store;
  state::ToastSnapshot shownToasts = std::make_shared<const state::ToastList>();
  async::Subscription eventPrinter;
  async::Subscription toastPrinter;
  bool failed = false;
  bool done = false;
};

void makeStore(Harness& h) {
  h.printing = std::make_unique<harness::PrintingBridge>(h.bridge, [](const Json& request) { emit({{"request", request}}); });
  // Subscribed before the store, so an event is printed before what the store makes of it.
  h.eventPrinter = h.bridge.events().listen([](const ServoEvent& event) { emit({{"event", harness::eventToJson(event)}}); });
  h.store = std::make_unique<state::AppStore>(state::AppStore::Deps{h.loop, state::systemWallClock(), *h.printing,
                                                                    *h.settings, h.dialog, h.reader()});
  h.toastPrinter = h.store->toastsNotifier.addListener([&h] {
    const auto now = h.store->toastsNotifier.value();
    for (const auto& toast : *now) {
      if (std::find(h.shownToasts->begin(), h.shownToasts->end(), toast) == h.shownToasts->end()) {
        emit({{"toast", harness::toastToJson(*toast)}});
      }
    }
    h.shownToasts = now;
  });
}

// The JSON values after the command's name.
std::vector<Json> arguments(std::istringstream& in) {
  std::vector<Json> values;
  while (true) {
    in >> std::ws;
    if (in.eof()) break;
    Json value;
    in >> value;
    values.push_back(std::move(value));
  }
  return values;
}

std::string text(const std::vector<Json>& args, std::size_t i) {
  if (i >= args.size() || !args[i].is_string()) throw std::invalid_argument("argument " + std::to_string(i + 1) + " must be a string");
  return args[i].get<std::string>();
}

double number(const std::vector<Json>& args, std::size_t i) {
  if (i >= args.size() || !args[i].is_number()) throw std::invalid_argument("argument " + std::to_string(i + 1) + " must be a number");
  return args[i].get<double>();
}

std::int64_t integer(const std::vector<Json>& args, std::size_t i) {
  if (i >= args.size() || !args[i].is_number_integer()) throw std::invalid_argument("argument " + std::to_string(i + 1) + " must be an integer");
  return args[i].get<std::int64_t>();
}

// The settable fields that pages assign before they commit.
using RealSetter = void (*)(state::AppStore&, double);
std::optional<RealSetter> realSetter(const std::string& name) {
#define CORVANTIS_SETTER(setter) {#setter, [](state::AppStore& s, double value) { s.setter(value); }}
  static const std::map<std::string, RealSetter> setters{
      CORVANTIS_SETTER(setLineWidth),     CORVANTIS_SETTER(setSmoothingFactor), CORVANTIS_SETTER(setPositionSlider),
      CORVANTIS_SETTER(setControlTarget), CORVANTIS_SETTER(setControlSpeed),    CORVANTIS_SETTER(setAcceleration),
      CORVANTIS_SETTER(setRunTime),       CORVANTIS_SETTER(setAutoScanStart),   CORVANTIS_SETTER(setAutoScanEnd),
      CORVANTIS_SETTER(setAutoScanDelay), CORVANTIS_SETTER(setAutoStepStart),   CORVANTIS_SETTER(setAutoStepEnd),
      CORVANTIS_SETTER(setAutoStepCount), CORVANTIS_SETTER(setAutoStepDelay)};
#undef CORVANTIS_SETTER
  const auto it = setters.find(name);
  return it == setters.end() ? std::nullopt : std::optional(it->second);
}

using RateSetter = void (state::AppStore::*)(std::int64_t);
std::optional<RateSetter> rateSetter(const std::string& name) {
  static const std::map<std::string, RateSetter> setters{
      {"setServoManagementFreq", &state::AppStore::setServoManagementFreq},
      {"setServoDebugFreq", &state::AppStore::setServoDebugFreq},
      {"setDataUpdateFreq", &state::AppStore::setDataUpdateFreq}};
  const auto it = setters.find(name);
  return it == setters.end() ? std::nullopt : std::optional(it->second);
}

state::ToastLevel level(const std::string& name) {
  for (auto l : {state::ToastLevel::success, state::ToastLevel::warning, state::ToastLevel::error, state::ToastLevel::info}) {
    if (state::toastLevelName(l) == name) return l;
  }
  throw std::invalid_argument("no toast level " + name);
}

std::int64_t* parameterField(models::ParameterState& state, const std::string& name) {
#define CORVANTIS_FIELD(field) \
  if (name == #field) return &state.field;
  CORVANTIS_PARAMETER_FIELDS(CORVANTIS_FIELD)
#undef CORVANTIS_FIELD
  throw std::invalid_argument("no parameter " + name);
}

void call(Harness& h, const std::string& name, const std::vector<Json>& args) {
  auto& s = *h.store;
  auto arity = [&](std::size_t n) {
    if (args.size() != n) throw std::invalid_argument(name + " takes " + std::to_string(n) + " argument(s)");
  };
  if (name == "setCurrentView") {
    arity(1);
    s.setCurrentView(text(args, 0));
  } else if (name == "activateParameterConfig") {
    arity(0);
    s.activateParameterConfig();
  } else if (name == "readParams" || name == "writeParams" || name == "markDirty") {
    arity(1);
    const auto value = text(args, 0);
    if (name == "readParams") s.readParams(value);
    if (name == "writeParams") s.writeParams(value);
    if (name == "markDirty") s.markDirty(value);
  } else if (name == "readAllParams" || name == "writeAllParams") {
    arity(0);
    if (name == "readAllParams") s.readAllParams();
    if (name == "writeAllParams") s.writeAllParams();
  } else if (name == "setParameterAutoRead") {
    arity(1);
    if (!args[0].is_boolean()) throw std::invalid_argument("argument 1 must be true or false");
    s.setParameterAutoRead(args[0].get<bool>());
  } else if (name == "setParameter") {
    // What the page's value control does: the field takes the number, then its name is marked dirty.
    arity(2);
    const auto field = text(args, 0);
    *parameterField(s.editParameterState(), field) = integer(args, 1);
    s.markDirty(field);
  } else if (name == "ensureDebugRunning") {
    arity(0);
    s.ensureDebugRunning();
  } else if (name == "stopDebug") {
    arity(0);
    s.stopDebug();
  } else if (name == "toggleConnect" || name == "startScan" || name == "cancelScan") {
    arity(0);
    if (name == "toggleConnect") s.toggleConnect();
    if (name == "startScan") s.startScan();
    if (name == "cancelScan") s.cancelScan();
  } else if (name == "setSerialPort") {
    arity(1);
    s.setSerialPort(text(args, 0));
  } else if (name == "setBaudRate") {
    arity(1);
    s.setBaudRate(static_cast<int>(integer(args, 0)));
  } else if (name == "selectServo") {
    arity(1);
    s.selectServo(integer(args, 0));
  } else if (name == "activateServo") {
    arity(1);
    s.activateServo(args[0].is_null() ? std::nullopt : std::optional<std::int64_t>(integer(args, 0)));
  } else if (name == "applyPosition" || name == "setMiddle" || name == "executeAsyncAction" ||
             name == "toggleAutoScan" || name == "toggleAutoStep") {
    arity(0);
    if (name == "applyPosition") s.applyPosition();
    if (name == "setMiddle") s.setMiddle();
    if (name == "executeAsyncAction") s.executeAsyncAction();
    if (name == "toggleAutoScan") s.toggleAutoScan();
    if (name == "toggleAutoStep") s.toggleAutoStep();
  } else if (name == "setOperationMode") {
    arity(1);
    s.setOperationMode(text(args, 0));
  } else if (name == "toggleTorqueOutput") {
    arity(1);
    if (!args[0].is_boolean()) throw std::invalid_argument("argument 1 must be true or false");
    s.toggleTorqueOutput(args[0].get<bool>());
  } else if (name == "notify") {
    arity(2);
    s.notify(level(text(args, 0)), text(args, 1));
  } else if (name == "info" || name == "success" || name == "warning" || name == "error") {
    arity(1);
    s.notify(level(name), text(args, 0));
  } else if (name == "tr") {
    if (args.empty() || args.size() > 2) throw std::invalid_argument("tr takes a key and an optional object");
    i18n::TextValues values;
    if (args.size() == 2) {
      if (!args[1].is_object()) throw std::invalid_argument("tr: values must be an object");
      for (const auto& [key, value] : args[1].items()) {
        if (value.is_number_integer()) {
          values.emplace_back(key, value.get<std::int64_t>());
        } else if (value.is_string()) {
          values.emplace_back(key, value.get<std::string>());
        } else {
          throw std::invalid_argument("tr: values are integers or strings");
        }
      }
    }
    emit({{"tr", s.tr(text(args, 0), values)}});
  } else if (name == "openFirmwareFile") {
    // The page's drop or the dialog's choice of a file on disk: read from PATH when the store asks.
    if (args.size() < 2 || args.size() > 3) throw std::invalid_argument("openFirmwareFile takes NAME PATH [DROPPED]");
    const auto path = text(args, 1);
    if (args.size() == 3 && !args[2].is_boolean()) throw std::invalid_argument("argument 3 must be true or false");
    auto* reader = &h.reader();
    s.openFirmwareFile(text(args, 0), path, [reader, path] { return reader->readBinaryFile(path); },
                       args.size() == 3 && args[2].get<bool>());
  } else if (name == "setForceUpgrade" || name == "setEraseNvs" || name == "selectAllFirmwareServos") {
    arity(1);
    if (!args[0].is_boolean()) throw std::invalid_argument("argument 1 must be true or false");
    const bool on = args[0].get<bool>();
    if (name == "setForceUpgrade") s.setForceUpgrade(on);
    if (name == "setEraseNvs") s.setEraseNvs(on);
    if (name == "selectAllFirmwareServos") s.selectAllFirmwareServos(on);
  } else if (name == "selectFirmwareServo") {
    arity(1);
    s.selectFirmwareServo(integer(args, 0));
  } else if (name == "pickFirmwareFile" || name == "removeFirmwareFile" || name == "startFirmwareScan" ||
             name == "cancelFirmwareScan" || name == "clearFirmwareLogs" || name == "dismissFirmwareReport" ||
             name == "startUpgrade" || name == "cancelFirmwareUpgrade") {
    arity(0);
    if (name == "pickFirmwareFile") s.pickFirmwareFile();
    if (name == "removeFirmwareFile") s.removeFirmwareFile();
    if (name == "startFirmwareScan") s.startFirmwareScan();
    if (name == "cancelFirmwareScan") s.cancelFirmwareScan();
    if (name == "clearFirmwareLogs") s.clearFirmwareLogs();
    if (name == "dismissFirmwareReport") s.dismissFirmwareReport();
    if (name == "startUpgrade") s.startUpgrade();
    if (name == "cancelFirmwareUpgrade") s.cancelFirmwareUpgrade();
  } else if (name == "commit" || name == "restoreDefaults" || name == "clearChartData") {
    arity(0);
    if (name == "commit") s.commit();
    if (name == "restoreDefaults") s.restoreDefaults();
    if (name == "clearChartData") s.clearChartData();
  } else if (name == "setLocale" || name == "setCurrentYAxisSeries" || name == "toggleLegend" ||
             name == "setXDivValue") {
    arity(1);
    const auto value = text(args, 0);
    if (name == "setLocale") s.setLocale(value);
    if (name == "setCurrentYAxisSeries") s.setCurrentYAxisSeries(value);
    if (name == "toggleLegend") s.toggleLegend(value);
    if (name == "setXDivValue") s.setXDivValue(value);
  } else if (name == "isSeriesVisible") {
    arity(1);
    emit({{"isSeriesVisible", s.isSeriesVisible(text(args, 0))}});
  } else if (name == "stepXDivByWheel") {
    arity(1);
    s.stepXDivByWheel(number(args, 0));
  } else if (name == "setSmoothing") {
    arity(1);
    if (!args[0].is_boolean()) throw std::invalid_argument("argument 1 must be true or false");
    s.setSmoothing(args[0].get<bool>());
  } else if (const auto real = realSetter(name)) {
    arity(1);
    (*real)(s, number(args, 0));
  } else if (const auto rate = rateSetter(name)) {
    arity(1);
    (s.**rate)(integer(args, 0));
  } else if (name == "dispose") {
    arity(0);
    s.dispose();
  } else {
    throw std::invalid_argument("no store operation " + name);
  }
}

// A wait that the script's runner does on the loop; an "until" ends it early.
struct Wait {
  std::int64_t ms = 0;
  std::optional<std::pair<std::string, Json>> until;
};

// Runs one line; an "advance" or "until" is left to the caller, which waits on the loop.
std::optional<Wait> execute(Harness& h, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "call") {
    std::string name;
    in >> name;
    call(h, name, arguments(in));
  } else if (command == "advance") {
    const auto args = arguments(in);
    if (args.size() != 1 || !args[0].is_number_integer() || args[0].get<std::int64_t>() < 0) {
      throw std::invalid_argument("advance takes a number of milliseconds");
    }
    return Wait{args[0].get<std::int64_t>(), std::nullopt};
  } else if (command == "until") {
    std::string name;
    in >> name;
    const auto args = arguments(in);
    if (args.size() != 2 || !args[1].is_number_integer() || args[1].get<std::int64_t>() < 0) {
      throw std::invalid_argument("until takes a value name, a JSON value and a number of milliseconds");
    }
    (void)harness::storeValue(*h.store, name);  // a name the store has not fails now
    return Wait{args[1].get<std::int64_t>(), std::pair(name, args[0])};
  } else if (command == "event") {
    if (!h.fake) throw std::invalid_argument("events come from the real bridge with --port");
    std::string rest;
    std::getline(in, rest);
    h.fake->deliver(harness::eventFromJson(Json::parse(rest)));
  } else if (command == "print") {
    const auto args = arguments(in);
    if (args.empty()) {
      emit({{"names", harness::storeValueNames()}});
    } else {
      for (const auto& arg : args) {
        if (!arg.is_string()) throw std::invalid_argument("print takes value names");
        emit({{arg.get<std::string>(), harness::storeValue(*h.store, arg.get<std::string>())}});
      }
    }
  } else if (command == "dispose") {
    h.store->dispose();
  } else {
    throw std::invalid_argument("unknown command " + command);
  }
  return std::nullopt;
}

async::Task<void> runScript(Harness* h, std::vector<std::string> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::optional<Wait> wait;
    try {
      wait = execute(*h, line.substr(start));
    } catch (const std::exception& failure) {
      emit({{"error", failure.what()}, {"line", i + 1}});
      h->failed = true;
    }
    if (wait && wait->until) {
      const auto& [name, expected] = *wait->until;
      const auto deadline = h->loop.now() + std::chrono::milliseconds(wait->ms);
      bool reached = harness::storeValue(*h->store, name) == expected;
      while (!reached && h->loop.now() < deadline) {
        co_await async::delay(std::chrono::milliseconds(10));
        reached = harness::storeValue(*h->store, name) == expected;
      }
      emit({{"until", name}, {"reached", reached}});
      if (!reached) h->failed = true;
    } else if (wait) {
      co_await async::delay(std::chrono::milliseconds(wait->ms));
    } else {
      co_await async::yieldNow();  // what the line set going (an event's delivery) runs first
    }
  }
  if (!h->store->isDisposed()) h->store->dispose();
  co_await async::yieldNow();  // the failures that disposal hands out run before the store goes
  h->toastPrinter.cancel();
  h->store.reset();
  h->eventPrinter.cancel();
  h->done = true;
}

// "print NAME" also accepts a bare word: quote it as a JSON string.
std::string normalise(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command != "print") return line;
  std::string out = "print";
  std::string word;
  while (in >> word) out += word.front() == '"' ? " " + word : " \"" + word + "\"";
  return out;
}

std::vector<std::string> readScript() {
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line);) lines.push_back(normalise(line));
  return lines;
}

std::unique_ptr<state::SettingsStorage> settingsFor(const Options& options) {
  std::unique_ptr<state::SettingsStorage> storage;
  if (options.settingsDir) {
    storage = std::make_unique<state::FileSettingsStorage>(win32::pathOf(*options.settingsDir) / "settings.json");
  } else {
    storage = std::make_unique<state::MemorySettingsStorage>();
  }
  if (options.locale) {
    // The store takes its locale from the stored settings.
    auto stored = storage->read();
    stored["locale"] = *options.locale;
    storage->write(stored);
  }
  return storage;
}

int runOnFake(const Options& options, std::vector<std::string> lines) {
  async::ManualLoop loop;
  loop.advanceClock(std::chrono::hours(1000));
  testing::FakeServoBridge fake;
  Harness h(loop, fake, &fake, settingsFor(options));
  makeStore(h);
  async::spawn(runScript(&h, std::move(lines)));
  while (!h.done) {
    loop.runUntilIdle();
    if (h.done) break;
    const auto next = loop.nextDelay();
    if (!next) {
      emit({{"error", "the script waits for nothing"}});
      return 1;
    }
    loop.advance(*next);
  }
  return h.failed ? 1 : 0;
}

int runOnPort(const Options& options, std::vector<std::string> lines) {
  async::ThreadLoop loop;
  std::unique_ptr<Harness> h;
  emit({{"port", *options.port}});
  std::unique_ptr<serial::BackgroundServoBridge> ownBridge;
  loop.post([&] {
    // The process-wide bridge belongs to the loop it is first asked for on: this one. One that lists
    // another device folder is the harness's own, on the same worker and link.
    if (options.deviceRoot) ownBridge = testing::bridgeListingDevicesUnder(*options.deviceRoot);
    ServoBridge& bridge = ownBridge ? static_cast<ServoBridge&>(*ownBridge) : createSerialPlatformBridge();
    h = std::make_unique<Harness>(loop, bridge, nullptr, settingsFor(options));
    makeStore(*h);
    async::spawn([](Harness* harness, std::vector<std::string> script, async::ThreadLoop* l) -> async::Task<void> {
      co_await runScript(harness, std::move(script));
      l->quit();
    }(h.get(), std::move(lines), &loop));
  });
  loop.run();
  const int code = !h || h->failed ? 1 : 0;
  std::fflush(stdout);
  // The bridge worker lives until the process ends and may be inside a serial call: do not wait for it.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = parse(argc, argv, error);
  if (!options) return usage(error);
  auto lines = readScript();
  return options->port ? runOnPort(*options, std::move(lines)) : runOnFake(*options, std::move(lines));
}
