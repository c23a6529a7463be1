// The real window as Qt's Windows platform draws it: the host's main window with the engine and the
// application in this process, at the prefix's DPI (wine_popups_test.sh runs it from a copy of the
// bundle, at 144 DPI under Xvfb). The widget tests' offscreen platform shows none of this: here the view
// is a native window inside the host's, and the pictures are what the platform put on the screen.
// Every dropdown's open list is the theme's dark panel over what lies below, with readable labels; the
// tooltip, also after the system's colours changed, a text field's menu and the dialog are dark; no widget of the window
// keeps the system's light palette. The pictures go to the folder named by the first argument.
#include <windows.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_setup.hpp"
#include "host/win32/main_window.hpp"
#include "platform/win32/environment.hpp"
#include "tests/host/message_pump.hpp"

namespace corvantis::host {
namespace {

using namespace std::chrono_literals;

std::string g_pictures;  // folder of the pictures; none kept when empty

// The panel's fill, white at 12 % for its border, and the accent of a chosen row.
const QColor kPanelFill(0x1E, 0x23, 0x2C, 0xE0);
const QColor kAccent(0xFA, 0x8F, 0x01);

double luminance(QColor c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// The contrast ratio of two colours, as the accessibility guidelines define it.
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn over the opaque `under`.
QColor over(QColor top, QColor under) {
  const double a = top.alphaF();
  const auto mix = [a](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

QColor darker(QColor c, double keep) {
  return QColor::fromRgbF(static_cast<float>(c.redF() * keep), static_cast<float>(c.greenF() * keep),
                          static_cast<float>(c.blueF() * keep));
}

std::string text(QColor c) {
  char out[32];
  std::snprintf(out, sizeof out, "(%d, %d, %d)", c.red(), c.green(), c.blue());
  return out;
}

bool within(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The device pixel of the screen that shows a widget's logical point.
QPoint onScreen(const QWidget* w, QPointF local) {
  const QPointF global = w->mapToGlobal(local) * w->devicePixelRatioF();
  return QPoint(static_cast<int>(std::floor(global.x())), static_cast<int>(std::floor(global.y())));
}

// What the screen shows, in device pixels.
struct Screen {
  QImage image;
  QColor pixel(const QWidget* w, QPointF local) const { return image.pixelColor(onScreen(w, local)); }
};

Screen screen(const char* picture = nullptr) {
  pumpPending(100ms);
  Screen out{QGuiApplication::primaryScreen()->grabWindow(0).toImage()};
  if (picture && !g_pictures.empty()) out.image.save(QString::fromStdString(g_pictures + "/" + picture + ".png"));
  return out;
}

// The system's own pointer input, as a user's arrives: through the platform and the window's overlays.
void button(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof input);
}
void hover(QWidget* w) {
  // Into view first, as a user scrolls to it.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p); area && area->objectName() != "dropdown-scroll") {
      area->ensureWidgetVisible(w, 0, 40);
      pumpPending(100ms);
    }
  }
  const QPoint at = onScreen(w, QRectF(w->rect()).center());
  SetCursorPos(at.x() + 1, at.y() + 1);
  pumpPending(50ms);
  SetCursorPos(at.x(), at.y());
  pumpPending(100ms);
}
void tap(QWidget* w) {
  hover(w);
  button(MOUSEEVENTF_LEFTDOWN);
  pumpPending(50ms);
  button(MOUSEEVENTF_LEFTUP);
  pumpPending(600ms);  // the list's entry, a page's switch
}

// Widgets whose palette still holds a light fill, as "name (class)": the system's, not the theme's.
std::vector<std::string> lightFilled(QWidget& top) {
  std::vector<std::string> out;
  QList<QWidget*> all = top.findChildren<QWidget*>();
  all.prepend(&top);
  for (QWidget* w : all) {
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
      const QColor c = w->palette().color(QPalette::Active, role);
      if (c.alpha() > 128 && c.lightness() > 160) {
        out.push_back(w->objectName().toStdString() + " (" + w->metaObject()->className() + ")");
        break;
      }
    }
  }
  return out;
}

class HostPopups : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto start = readHostStart(win32::systemEnvironmentVariableW, {}, [](const std::string&) {});
    _window = std::make_unique<MainWindow>(start.settings);
    ASSERT_TRUE(_window->OpenWindow(L"Corvantis", {kOriginX, kOriginY}, {kMinClientWidth, kMinClientHeight}));
    HWND host = FindWindowW(L"QUENLOW_RUNNER_WIN32_WINDOW", nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(host) != FALSE; })) << "no first frame";
    _view = QWidget::find(reinterpret_cast<WId>(GetWindow(host, GW_CHILD)));
    ASSERT_NE(_view, nullptr);
    pumpPending(1s);
  }
  void TearDown() override {
    _window.reset();
    CoUninitialize();
  }

  // Also where the window's content is not its child: a page drawn in a graphics scene, a dialog.
  // A shown one first: a closed list's panel may wait for its deletion.
  QWidget* part(const char* name) const {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() != QLatin1String(name)) continue;
      if (w->isVisible()) return w;
      found = w;
    }
    return found;
  }

  // Opens the list of dropdown `name` and checks every row that is not the chosen one against what lay
  // there with the list closed; the picture is kept as list-NAME. Returns the list's rows, still open.
  std::vector<QWidget*> checkOpenList(const char* name) {
    SCOPED_TRACE(name);
    QWidget* box = part(name);
    EXPECT_NE(box, nullptr);
    if (!box) return {};
    hover(box);
    pumpPending();
    const Screen closed = screen();
    tap(box);
    QWidget* panel = part("dropdown-panel");
    EXPECT_TRUE(panel && panel->isVisible()) << "the list did not open";
    if (!panel) return {};
    const Screen open = screen(("list-" + std::string(name)).c_str());
    std::vector<QWidget*> rows;
    int checked = 0;
    const QRect shown(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    for (QWidget* row : panel->findChildren<QWidget*>("dropdown-item")) {
      rows.push_back(row);
      if (!shown.contains(QRect(row->mapToGlobal(QPoint(0, 0)), row->size()))) continue;  // scrolled away
      // The row's background left of its label; the label in its inset box (the check mark's room off).
      const QPointF spot(5, row->height() / 2.0);
      const QColor background = open.pixel(row, spot);
      if (within(background, kAccent, 12)) continue;  // the chosen row
      ++checked;
      const std::string where = row->accessibleName().toStdString();
      // The panel's fill over what lay below, under the panel's shadow (up to 35 % black there).
      const QColor below = closed.pixel(row, spot);
      const QColor lightest = over(kPanelFill, below), darkest = over(kPanelFill, darker(below, 0.6));
      const auto inside = [](int v, int a, int b) { return v >= std::min(a, b) - 4 && v <= std::max(a, b) + 4; };
      EXPECT_TRUE(inside(background.red(), lightest.red(), darkest.red()) &&
                  inside(background.green(), lightest.green(), darkest.green()) &&
                  inside(background.blue(), lightest.blue(), darkest.blue()))
          << where << ": background " << text(background) << ", the panel over " << text(below) << " is "
          << text(darkest) << " to " << text(lightest);
      QColor label = background;
      for (double y = 8; y < row->height() - 8; y += 0.5) {
        for (double x = 12; x < row->width() - 34; x += 0.5) {
          const QColor c = open.pixel(row, QPointF(x, y));
          if (contrast(c, background) > contrast(label, background)) label = c;
        }
      }
      EXPECT_GE(contrast(label, background), 4.5)
          << where << ": label " << text(label) << " on " << text(background);
    }
    EXPECT_GT(checked, 0) << "no row other than the chosen one shows";
    return rows;
  }
  void closeList(const char* name) {
    tap(part(name));
    const QWidget* panel = part("dropdown-panel");
    EXPECT_TRUE(!panel || !panel->isVisible()) << name << ": the list did not close";
  }
  // A dark box with light text: its fill at `fill` (logical, in the widget), its brightest pixel inside.
  void checkDark(const Screen& on, const QWidget* w, QPointF fill, const char* what) {
    const QColor background = on.pixel(w, fill);
    EXPECT_LT(background.lightness(), 100) << what << ": background " << text(background);
    QColor brightest = background;
    for (int y = 2; y < w->height() - 2; ++y) {
      for (int x = 2; x < w->width() - 2; ++x) {
        const QColor c = on.pixel(w, QPointF(x, y));
        if (c.lightness() > brightest.lightness()) brightest = c;
      }
    }
    EXPECT_GE(contrast(brightest, background), 4.5) << what << ": text " << text(brightest);
  }

  std::unique_ptr<MainWindow> _window;
  QWidget* _view = nullptr;
};

// One test: the application starts once per process.
TEST_F(HostPopups, ListsTooltipAndDialogAreDarkAndReadable) {
  {
    SCOPED_TRACE("palettes");
    const auto light = lightFilled(*_view);
    EXPECT_TRUE(light.empty()) << light.size() << " widgets, first " << (light.empty() ? "" : light.front());
  }
  // Over the sidebar; the port list also shows the long list of the system's ports.
  checkOpenList("connection-port");
  closeList("connection-port");
  checkOpenList("connection-baud");
  closeList("connection-baud");

  // Over the page; English from here on, where labels are longer.
  tap(part("nav-tile-system-settings"));
  const auto languages = checkOpenList("settings-language");
  ASSERT_EQ(languages.size(), 2u);
  tap(languages[1]);

  // Without a selected servo the page warns with a toast, and opens anyway.
  tap(part("nav-tile-realtime-plot"));
  screen("realtime-toast");
  checkOpenList("realtime-xdiv");
  closeList("realtime-xdiv");

  tap(part("nav-tile-parameter-config"));
  checkOpenList("parameter-runningMode-list");
  closeList("parameter-runningMode-list");
  {
    SCOPED_TRACE("a cut bit-option label's tooltip");
    QWidget* label = part("parameter-protectionControl-temperature-label");
    ASSERT_NE(label, nullptr);
    // Again after the system's colours changed, which Qt tells its windows (here the tooltip's).
    for (const char* picture : {"bit-option-tooltip", "bit-option-tooltip-after-colour-change"}) {
      SCOPED_TRACE(picture);
      hover(label);
      ASSERT_TRUE(pumpUntil([] { return QToolTip::isVisible(); }, 5s)) << "no tooltip";
      pumpPending();
      const Screen on = screen(picture);
      QWidget* tip = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowType() == Qt::ToolTip && top->isVisible()) tip = top;
      ASSERT_NE(tip, nullptr);
      EXPECT_EQ(QToolTip::text(), "Temperature");
      checkDark(on, tip, QPointF(3, tip->height() / 2.0), "tooltip");
      SendMessageW(reinterpret_cast<HWND>(tip->winId()), WM_SYSCOLORCHANGE, 0, 0);
      hover(part("nav-tile-parameter-config"));
      QToolTip::hideText();
      pumpPending();
    }
  }
  {
    SCOPED_TRACE("a text field's own menu");
    QWidget* field = part("parameter-stepper-edit");
    ASSERT_NE(field, nullptr);
    hover(field);
    button(MOUSEEVENTF_RIGHTDOWN);
    pumpPending(50ms);
    button(MOUSEEVENTF_RIGHTUP);
    QWidget* menu = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QMenu") && top->isVisible()) menu = top;
      return menu != nullptr;
    }, 5s)) << "no menu";
    pumpPending();
    const Screen on = screen("text-field-menu");
    checkDark(on, menu, QPointF(menu->width() - 4, menu->height() / 2.0), "menu");
    menu->close();
    pumpPending();
  }
  {
    SCOPED_TRACE("the firmware page's notice");
    tap(part("nav-tile-firmware-upgrade"));
    // The page's content lies in a graphics scene: the tap goes to the check box itself.
    QWidget* force = part("firmware-force");
    ASSERT_NE(force, nullptr);
    const QPointF centre = QRectF(force->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, force->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(force, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, force->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(force, &release);
    pumpPending(800ms);
    auto* dialog = part("firmware-mode-notice");
    ASSERT_TRUE(dialog && dialog->isVisible()) << "no notice";
    const Screen on = screen("firmware-notice");
    checkDark(on, dialog, QPointF(dialog->width() / 2.0, 4), "notice");
    const auto light = lightFilled(*dialog);
    EXPECT_TRUE(light.empty()) << light.size() << " widgets of the notice, first " << (light.empty() ? "" : light.front());
    static_cast<QDialog*>(dialog)->reject();
    pumpPending();
  }
}

}  // namespace
}  // namespace corvantis::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) corvantis::host::g_pictures = argv[1];
  return RUN_ALL_TESTS();
}
