// The engine on Linux: a Qt view that runs the application library inside it. The host has made the
// QApplication (its window comes first); the engine only adds the view and the library.
#include <dlfcn.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvantis/app_entry.h"
#include "corvantis/engine.h"
#include "platform/win32/utf16.hpp"

struct CorvPluginRegistrar {
  CorvView* view = nullptr;
};

struct CorvView {
  QPointer<QWidget> widget;
};

// Of the project, the Qt engine keeps the library, its entry and the arguments: the application's
// assets are Qt resources inside app.so, Qt brings its own ICU, and threads and renderer are Qt's.
struct CorvEngine {
  std::string appLibraryPath;
  std::string entryPointName;
  std::vector<std::string> arguments;

  CorvView view;
  std::map<std::string, std::unique_ptr<CorvPluginRegistrar>, std::less<>> registrars;
  void* app = nullptr;
  CorvAppStop stopApp = nullptr;
  CorvFrameCallback nextFrame = nullptr;
  void* nextFrameData = nullptr;
  bool frameQueued = false;

  ~CorvEngine() {
    if (app && stopApp) stopApp(app);
    delete view.widget.data();
  }

  bool start(int width, int height);
  void queueFrame();
};

struct CorvViewController {
  std::unique_ptr<CorvEngine> engine;
};

namespace {

// The host names the bundle's files the Windows way ("data\app.so").
std::string bundlePath(const char16_t* text) {
  std::string path = corvantis::win32::fromUtf16(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

bool CorvEngine::start(int width, int height) {
  auto* widget = new QWidget;
  widget->resize(width, height);
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  view.widget = widget;

  // Qt keeps pointers into the library (its resources, metatypes, fonts) until exit: never unloaded.
  void* library = dlopen(appLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "engine: cannot load %s: %s\n", appLibraryPath.c_str(), dlerror());
    return false;
  }
  const std::string entryName = entryPointName.empty() ? CORVANTIS_APP_DEFAULT_ENTRY : entryPointName;
  auto entry = reinterpret_cast<CorvAppEntry>(dlsym(library, entryName.c_str()));
  auto stop = reinterpret_cast<CorvAppStop>(dlsym(library, CORVANTIS_APP_STOP));
  if (!entry || !stop) {
    std::fprintf(stderr, "engine: %s has no entry %s\n", appLibraryPath.c_str(), entryName.c_str());
    return false;
  }
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  const CorvAppStart startInfo{static_cast<int>(argv.size()), argv.data(), widget};
  app = entry(&startInfo);
  if (!app) {
    std::fprintf(stderr, "engine: the entry of %s did not start\n", appLibraryPath.c_str());
    return false;
  }
  stopApp = stop;
  return true;
}

void CorvEngine::queueFrame() {
  if (frameQueued || !view.widget) return;
  frameQueued = true;
  // A hidden view paints nothing, and the window is shown only after a frame: draw one off screen.
  QTimer::singleShot(0, view.widget, [this] {
    frameQueued = false;
    QWidget* widget = view.widget;
    if (!nextFrame) return;
    const qreal ratio = widget->devicePixelRatioF();
    QImage frame(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    widget->render(&frame);
    auto callback = std::exchange(nextFrame, nullptr);
    callback(std::exchange(nextFrameData, nullptr));
  });
}

extern "C" {

CorvEngineRef corvEngineCreate(const CorvEngineProjectSettings* settings) {
  if (!settings || !settings->appLibraryPath || !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      settings->entryArgumentCount < 0 || (settings->entryArgumentCount > 0 && !settings->entryArguments)) {
    return nullptr;
  }
  auto engine = std::make_unique<CorvEngine>();
  engine->appLibraryPath = bundlePath(settings->appLibraryPath);
  engine->entryPointName = settings->entryPointName ? settings->entryPointName : "";
  for (int i = 0; i < settings->entryArgumentCount; ++i) {
    const char* argument = settings->entryArguments[i];
    engine->arguments.emplace_back(argument ? argument : "");
  }
  return engine.release();
}

void corvEngineDestroy(CorvEngineRef engine) { delete engine; }

CorvViewControllerRef corvViewControllerCreate(int width, int height, CorvEngineRef engine) {
  std::unique_ptr<CorvEngine> owned(engine);
  if (!owned || width <= 0 || height <= 0 || !owned->start(width, height)) return nullptr;
  return new CorvViewController{std::move(owned)};
}

void corvViewControllerDestroy(CorvViewControllerRef controller) { delete controller; }

CorvEngineRef corvViewControllerGetEngine(CorvViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

CorvViewRef corvViewControllerGetView(CorvViewControllerRef controller) {
  return controller && controller->engine->view.widget ? &controller->engine->view : nullptr;
}

void corvViewControllerForceRedraw(CorvViewControllerRef controller) {
  if (!controller || !controller->engine->view.widget) return;
  controller->engine->view.widget->update();
  controller->engine->queueFrame();
}

bool corvViewControllerHandleTopLevelWindowMessage(CorvViewControllerRef, void*, uint32_t, uintptr_t, intptr_t,
                                                   intptr_t*) {
  // Qt delivers its own events to the view; there are no window messages to take here.
  return false;
}

void* corvViewGetWindow(CorvViewRef view) { return view ? view->widget.data() : nullptr; }

CorvPluginRegistrarRef corvEngineGetRegistrarForPlugin(CorvEngineRef engine, const char* pluginName) {
  if (!engine || !pluginName) return nullptr;
  auto& registrar = engine->registrars[pluginName];
  if (!registrar) registrar = std::make_unique<CorvPluginRegistrar>(CorvPluginRegistrar{&engine->view});
  return registrar.get();
}

void corvEngineSetNextFrameCallback(CorvEngineRef engine, CorvFrameCallback callback, void* userData) {
  if (!engine) return;
  engine->nextFrame = callback;
  engine->nextFrameData = userData;
  engine->queueFrame();
}

void corvEngineReloadSystemFonts(CorvEngineRef engine) {
  // Qt watches the system's fonts itself; a repaint shows what changed.
  if (engine && engine->view.widget) engine->view.widget->update();
}

CorvViewRef corvPluginRegistrarGetView(CorvPluginRegistrarRef registrar) { return registrar ? registrar->view : nullptr; }

void corvPluginRegistrarDeliverDroppedFiles(CorvPluginRegistrarRef, const char* const*, int) {
  // On Linux, Qt hands drops to the application's widgets directly; no plug-in calls this.
}

void corvEngineResyncOutputStreams(void) { std::fflush(nullptr); }

uint32_t corvEngineGetDpiForMonitor(void*) {
  // Qt lays windows out in device-independent pixels and scales them itself: to the host every
  // screen has the 96 DPI of one such pixel.
  return 96;
}

}  // extern "C"
