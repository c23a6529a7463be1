// The engine: a Qt view that runs the application library inside it.
// On Linux the host has made the QApplication (its window comes first); the engine only adds the view
// and the library. On Windows the host is a plain Win32 program: the engine makes the QApplication, and
// its view is a native child window that the host reparents into its own window. Qt then runs inside
// the host's message loop: its windows and its event dispatcher's message window get their messages
// from the host's GetMessage/DispatchMessage, so there is no second loop.
#if defined(_WIN32)
#include <windows.h>

#include <ole2.h>
#include <shellscalingapi.h>
#else
#include <dlfcn.h>
#endif

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QEvent>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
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

namespace {

#if defined(_WIN32)
// The application object of a host that has none; made with the first engine, gone with the last.
struct OwnedApplication {
  int argc = 1;
  char name[10] = "Corvantis";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
};
OwnedApplication* g_ownedApplication = nullptr;
int g_engines = 0;

// Qt hands its application-wide palette and font changes to top-level windows only, and leaves out
// windows embedded in a native one, as the view is: made before the application set its theme, the
// view and everything in it would keep the system's light palette and its font. This passes them on.
class ApplicationLookToView final : public QObject {
 public:
  explicit ApplicationLookToView(QWidget* view) : QObject(view), _view(view) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == QCoreApplication::instance() &&
        (type == QEvent::ApplicationPaletteChange || type == QEvent::ApplicationFontChange)) {
      QEvent same(type);
      QCoreApplication::sendEvent(_view, &same);
    }
    return false;
  }

 private:
  QWidget* _view;
};

// Until the host takes the view into its window, it is the child of a hidden window of the engine's.
constexpr const wchar_t* kParkingClass = L"CorvantisEngineParking";

HWND createParkingWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW parkingClass{};
  parkingClass.lpfnWndProc = DefWindowProcW;
  parkingClass.hInstance = instance;
  parkingClass.lpszClassName = kParkingClass;
  RegisterClassW(&parkingClass);  // a second engine finds it registered
  return CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
}
#endif

}  // namespace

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
#if defined(_WIN32)
  HWND parking = nullptr;
#endif

  CorvEngine() {
#if defined(_WIN32)
    if (g_engines++ == 0 && !QCoreApplication::instance()) g_ownedApplication = new OwnedApplication;
#endif
  }

  ~CorvEngine() {
    if (app && stopApp) stopApp(app);
    delete view.widget.data();
#if defined(_WIN32)
    if (parking) DestroyWindow(parking);
    if (--g_engines == 0) {
      delete g_ownedApplication;
      g_ownedApplication = nullptr;
    }
#endif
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
#if !defined(_WIN32)
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// Qt keeps pointers into the library (its resources, metatypes, fonts) until exit: never unloaded.
#if defined(_WIN32)
// Against the working directory, as the host's paths are meant; the library's own DLLs are then found
// beside the program.
void* loadLibrary(const std::string& path) {
  const std::u16string wide = corvantis::win32::toUtf16(path);
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), std::size(full), full, nullptr);
  void* library = length > 0 && length < std::size(full) ? LoadLibraryW(full) : nullptr;
  if (!library) std::fprintf(stderr, "engine: cannot load %s: error %lu\n", path.c_str(), GetLastError());
  return library;
}
void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void* loadLibrary(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "engine: cannot load %s: %s\n", path.c_str(), dlerror());
  return library;
}
void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }
#endif

// The view: on Windows a native child window of the parking window until the host reparents it; Qt
// knows it as embedded, so it maps its positions through the system whatever its parent.
QWidget* createView(CorvEngine& engine, int width, int height) {
  auto* widget = new QWidget(nullptr, Qt::FramelessWindowHint);
  widget->resize(width, height);
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
#if defined(_WIN32)
  engine.parking = createParkingWindow();
  if (!engine.parking) return widget;
  // Qt then makes the view's window a child (WS_CHILD) of the parking window and never takes it for a
  // top-level one.
  widget->setProperty("_q_embedded_native_parent_handle", QVariant::fromValue(WId(engine.parking)));
  new ApplicationLookToView(widget);
  auto window = reinterpret_cast<HWND>(widget->winId());
  // The host gives the client area in physical pixels; Qt lays the view out in logical ones.
  if (const QWindow* handle = widget->windowHandle()) {
    const qreal ratio = handle->devicePixelRatio();
    if (ratio > 0) widget->resize(qRound(width / ratio), qRound(height / ratio));
  }
  // Qt makes every top-level window a drop site of its own; the drop plug-in's target takes the view's
  // drops instead, and hands them back through corvPluginRegistrarDeliverDroppedFiles.
  RevokeDragDrop(window);
#else
  (void)engine;
#endif
  return widget;
}

}  // namespace

bool CorvEngine::start(int width, int height) {
  QWidget* widget = createView(*this, width, height);
  view.widget = widget;
#if defined(_WIN32)
  if (!parking) {
    std::fprintf(stderr, "engine: cannot create the view's window: error %lu\n", GetLastError());
    return false;
  }
#endif

  void* library = loadLibrary(appLibraryPath);
  if (!library) return false;
  const std::string entryName = entryPointName.empty() ? CORVANTIS_APP_DEFAULT_ENTRY : entryPointName;
  auto entry = reinterpret_cast<CorvAppEntry>(librarySymbol(library, entryName.c_str()));
  auto stop = reinterpret_cast<CorvAppStop>(librarySymbol(library, CORVANTIS_APP_STOP));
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
#if defined(_WIN32)
  widget->show();  // inside the hidden parking window, then the host's: nothing shows before the host does
#endif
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
  if (!settings || !settings->appLibraryPath || settings->entryArgumentCount < 0 ||
      (settings->entryArgumentCount > 0 && !settings->entryArguments)) {
    return nullptr;
  }
#if !defined(_WIN32)
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
#endif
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

// What the host puts in its window: on Windows the view's native window, on Linux the widget itself.
void* corvViewGetWindow(CorvViewRef view) {
  if (!view || !view->widget) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(view->widget->winId());
#else
  return view->widget.data();
#endif
}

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
  if (!engine || !engine->view.widget) return;
#if defined(_WIN32)
  // The system tells top-level windows only; Qt reloads its font list when one of its own windows hears.
  SendMessageW(reinterpret_cast<HWND>(engine->view.widget->winId()), WM_FONTCHANGE, 0, 0);
#endif
  // Qt watches the system's fonts itself on Linux; a repaint shows what changed.
  engine->view.widget->update();
}

CorvViewRef corvPluginRegistrarGetView(CorvPluginRegistrarRef registrar) { return registrar ? registrar->view : nullptr; }

void corvPluginRegistrarDeliverDroppedFiles(CorvPluginRegistrarRef registrar, const char* const* paths, int count) {
  // On Linux, Qt hands drops to the application's widgets directly and no plug-in calls this. The files
  // go where Qt's own drop would: to the widget under the pointer, through the view's window, as a drag
  // that enters, moves and drops (or leaves, when nothing there takes files).
  if (!registrar || !registrar->view->widget || !paths || count <= 0) return;
  QWindow* window = registrar->view->widget->window()->windowHandle();
  if (!window) return;
  QList<QUrl> urls;
  for (int i = 0; i < count; ++i) {
    if (paths[i]) urls.push_back(QUrl::fromLocalFile(QString::fromUtf8(paths[i])));
  }
  QMimeData data;
  data.setUrls(urls);
  const QPointF at = window->mapFromGlobal(QCursor::pos());
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  bool taken = enter.isAccepted();
  if (taken) {
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    taken = move.isAccepted();
  }
  if (taken) {
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
  } else {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window, &leave);
  }
}

void corvEngineResyncOutputStreams(void) { std::fflush(nullptr); }

uint32_t corvEngineGetDpiForMonitor(void* monitor) {
#if defined(_WIN32)
  // The host sizes its window in physical pixels; Qt scales the view by the same DPI.
  UINT x = 0, y = 0;
  return GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y) == S_OK && x ? x : 96;
#else
  // Qt lays windows out in device-independent pixels and scales them itself: to the host every
  // screen has the 96 DPI of one such pixel.
  (void)monitor;
  return 96;
#endif
}

}  // extern "C"
