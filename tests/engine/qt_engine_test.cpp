// The engine with the real application library: the shell comes up in the engine's view.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <string>

#include "corvantis/engine.h"
#include "platform/win32/utf16.hpp"

namespace {

struct Project {
  std::u16string library;
  std::vector<const char*> arguments{"--from-test"};
  CorvEngineProjectSettings settings{};

  explicit Project(const std::string& libraryPath) : library(corvantis::win32::toUtf16(libraryPath)) {
    settings.assetsPath = u"data\\quenlow_assets";
    settings.icuDataPath = u"data\\icudtl.dat";
    settings.appLibraryPath = library.c_str();
    settings.entryArgumentCount = static_cast<int>(arguments.size());
    settings.entryArguments = arguments.data();
    settings.renderer = 2;
  }
};

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

#if defined(_WIN32)
constexpr const char* kEngineLibrary = "/corvantis_engine.dll";
#else
constexpr const char* kEngineLibrary = "/libcorvantis_engine.so";
#endif

// A widget over the view that takes (or refuses) dragged files and records what reached it.
class DropRecorder final : public QWidget {
 public:
  DropRecorder(bool takes, QWidget* parent) : QWidget(parent), _takes(takes) { setAcceptDrops(true); }
  std::vector<std::string> events;
  QList<QUrl> dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    events.push_back("enter");
    if (_takes) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    events.push_back("move");
    if (_takes) event->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override { events.push_back("leave"); }
  void dropEvent(QDropEvent* event) override {
    events.push_back("drop");
    dropped = event->mimeData()->urls();
    event->acceptProposedAction();
  }

 private:
  bool _takes;
};

TEST(QtEngine, RunsTheApplicationInItsViewAndDrawsAFirstFrame) {
  // The separator the host uses for the bundle's files.
  Project project(std::string(CORVANTIS_BUNDLE_DIR) + "/data\\app.so");
  CorvViewControllerRef controller = corvViewControllerCreate(1401, 871, corvEngineCreate(&project.settings));
  ASSERT_NE(controller, nullptr);
  CorvEngineRef engine = corvViewControllerGetEngine(controller);
  void* window = corvViewGetWindow(corvViewControllerGetView(controller));
#if defined(_WIN32)
  // The native window the host reparents into its own (Qt's id of it on this offscreen platform).
  QPointer<QWidget> view = QWidget::find(reinterpret_cast<WId>(window));
#else
  QPointer<QWidget> view = static_cast<QWidget*>(window);
#endif
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(view);
#if defined(_WIN32)
  // The host gives physical pixels; the view is laid out in logical ones from the start.
  const qreal ratio = view->devicePixelRatioF();
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
    EXPECT_EQ(ratio, 1.5);
  }
  EXPECT_EQ(view->size(), QSize(qRound(1401 / ratio), qRound(871 / ratio)));
#else
  EXPECT_EQ(view->size(), QSize(1401, 871));
#endif
  EXPECT_EQ(view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);  // the shell

  int frames = 0;
  corvEngineSetNextFrameCallback(engine, [](void* count) { ++*static_cast<int*>(count); }, &frames);
  corvViewControllerForceRedraw(controller);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames == 1; }, 10000));
  corvViewControllerForceRedraw(controller);  // the callback runs once
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 1);

  // Sidebar and page of the shell, drawn while the view is hidden.
  QImage frame(view->size(), QImage::Format_ARGB32_Premultiplied);
  view->render(&frame);
  EXPECT_EQ(pixel(frame, 45, 295), 0x343645u);  // below the navigation, above the connection panel
  EXPECT_EQ(pixel(frame, 660, 500), 0x1E1F31u);

  CorvPluginRegistrarRef registrar = corvEngineGetRegistrarForPlugin(engine, "drop");
  EXPECT_EQ(registrar, corvEngineGetRegistrarForPlugin(engine, "drop"));
  EXPECT_NE(registrar, corvEngineGetRegistrarForPlugin(engine, "other"));
  EXPECT_EQ(corvPluginRegistrarGetView(registrar), corvViewControllerGetView(controller));

  // Files the drop plug-in hands over reach the widget under the pointer as Qt's own drop would: enter,
  // move, drop; a widget that refuses them gets no drop, and no widget there means no drop at all.
  // (Here, not in a test of its own: the application starts once per process.)
  auto* taker = new DropRecorder(true, view.data());
  taker->setGeometry(100, 100, 200, 200);
  auto* refuser = new DropRecorder(false, view.data());
  refuser->setGeometry(400, 100, 200, 200);
  // On Windows the view is shown already (inside the engine's parking window), so children added now
  // are shown one by one.
  view->show();
  taker->show();
  refuser->show();
  taker->raise();
  refuser->raise();
  QCoreApplication::processEvents();
  ASSERT_NE(view->windowHandle(), nullptr);

  const std::vector<const char*> files{"/tmp/one.sfw", "/tmp/dir/two é.sfw"};
  auto dropAt = [&](QWidget* over) {
    QCursor::setPos(over->mapToGlobal(over->rect().center()));
    corvPluginRegistrarDeliverDroppedFiles(registrar, files.data(), static_cast<int>(files.size()));
  };
  dropAt(taker);
  EXPECT_EQ(taker->events, (std::vector<std::string>{"enter", "move", "drop"}));
  EXPECT_EQ(taker->dropped, (QList<QUrl>{QUrl::fromLocalFile("/tmp/one.sfw"), QUrl::fromLocalFile("/tmp/dir/two é.sfw")}));
  dropAt(refuser);
  // As with Qt's own drags, only a widget that took the enter hears the leave.
  EXPECT_EQ(refuser->events, (std::vector<std::string>{"enter"}));
  EXPECT_TRUE(refuser->dropped.isEmpty());

  // Nothing there takes drops, and bad arguments: nothing reaches either widget.
  QCursor::setPos(view->mapToGlobal(QPoint(1300, 800)));
  corvPluginRegistrarDeliverDroppedFiles(registrar, files.data(), static_cast<int>(files.size()));
  corvPluginRegistrarDeliverDroppedFiles(registrar, nullptr, 2);
  corvPluginRegistrarDeliverDroppedFiles(nullptr, files.data(), 2);
  dropAt(taker);
  corvPluginRegistrarDeliverDroppedFiles(registrar, files.data(), 0);
  EXPECT_EQ(taker->events.size(), 6u);  // the second drop above only
  EXPECT_EQ(refuser->events.size(), 1u);

  corvViewControllerDestroy(controller);
  EXPECT_FALSE(view);
}

TEST(QtEngine, AControllerThatCannotStartOwnsAndDestroysItsEngine) {
  struct Case {
    std::string library;
    const char* entry;
  };
  const std::vector<Case> cases = {
      {std::string(CORVANTIS_BUNDLE_DIR) + "/data/missing.so", nullptr},
      {std::string(CORVANTIS_BUNDLE_DIR) + kEngineLibrary, nullptr},  // no application entry
      {std::string(CORVANTIS_BUNDLE_DIR) + "/data/app.so", "noSuchEntry"},
      {std::string(CORVANTIS_SOURCE_DIR) + "/CMakeLists.txt", nullptr},  // not a library at all
  };
  for (const auto& c : cases) {
    Project project(c.library);
    project.settings.entryPointName = c.entry;
    EXPECT_EQ(corvViewControllerCreate(1401, 871, corvEngineCreate(&project.settings)), nullptr) << c.library;
  }
  Project project(std::string(CORVANTIS_BUNDLE_DIR) + "/data/app.so");
  EXPECT_EQ(corvViewControllerCreate(0, 871, corvEngineCreate(&project.settings)), nullptr);
  EXPECT_EQ(corvViewControllerCreate(1401, 871, nullptr), nullptr);
  EXPECT_EQ(corvEngineCreate(nullptr), nullptr);
  project.settings.entryArguments = nullptr;  // one argument announced, none given
  EXPECT_EQ(corvEngineCreate(&project.settings), nullptr);
  project.settings.entryArgumentCount = -1;
  EXPECT_EQ(corvEngineCreate(&project.settings), nullptr);
  project.settings.entryArgumentCount = 0;
  project.settings.appLibraryPath = nullptr;
  EXPECT_EQ(corvEngineCreate(&project.settings), nullptr);
}

}  // namespace
