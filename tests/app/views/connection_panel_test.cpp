/*
 * Tests the connection panel inside the main shell, with the locale set to English. It checks the
 * status row, the port and baud dropdowns and the connect button as the store's link state, port
 * list and firmware batch change. Link and port state are written straight into the store through
 * the test access and published with notifyListeners. User actions are real clicks, after which
 * animations are advanced and the kit is settled. The free functions that shorten port names for
 * display are tested on their own, against the metrics of the theme's 13 px text font.
 */
#include "app/views/connection_panel.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "app/theme/theme.hpp"
#include "app/views/app_shell.hpp"
#include "app/widgets/app_button.hpp"
#include "tests/support/manual_animation_driver.hpp"
#include "tests/support/pointer.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;
using state::AppStoreTestAccess;
using widgets::AppDropdown;

struct ConnectionPanelTest : ::testing::Test {
  // Every label compared below is the English text unless a test switches the locale back.
  ConnectionPanelTest() {
    kit.setLocale("en-US");
    kit.settle();
  }
  ManualAnimationDriver animations;
  UiTestKit kit;

  QWidget* win() const { return kit.root.get(); }
  ConnectionPanel* panel() const { return kit.root->shell()->connectionPanel(); }
  ConnectionStatusRow* status() const { return panel()->findChild<ConnectionStatusRow*>("connection-status"); }
  AppDropdown* port() const { return panel()->findChild<AppDropdown*>("connection-port"); }
  AppDropdown* baud() const { return panel()->findChild<AppDropdown*>("connection-baud"); }
  widgets::AppButton* button() const { return panel()->findChild<widgets::AppButton*>("connection-button"); }

  void setPorts(std::vector<std::string> names) {
    // Writes the store's port list directly and publishes it, then settles so the dropdown has
    // rebuilt its options before the caller looks.
    AppStoreTestAccess::ports(*kit.store) = std::make_shared<const std::vector<std::string>>(std::move(names));
    kit.store->notifyListeners();
    kit.settle();
  }
  // Sets all four link fields and then publishes once, so the panel is refreshed with the whole
  // new state together.
  void setLink(bool connected, bool connecting, bool reconnecting, std::string currentPort) {
    AppStoreTestAccess::connected(*kit.store) = connected;
    AppStoreTestAccess::connecting(*kit.store) = connecting;
    AppStoreTestAccess::reconnecting(*kit.store) = reconnecting;
    AppStoreTestAccess::currentPort(*kit.store) = std::move(currentPort);
    kit.store->notifyListeners();
    kit.settle();
  }
  void tap(QWidget* w) {
    click(win(), centreOf(w));
    // Runs 300 ms of animation after each click so the next step sees the widget after its
    // animation.
    animations.advanceBy(300);
    kit.settle();
  }
  std::vector<QWidget*> rows(AppDropdown* d) const {
    std::vector<QWidget*> out;
    // Returns an empty list when the dropdown has no panel.
    if (d->panel())
      for (auto* w : d->panel()->rows()->findChildren<QWidget*>("dropdown-item")) out.push_back(w);
    return out;
  }
};

TEST_F(ConnectionPanelTest, TheFourLinkStatesAndTheFirmwareLock) {
  struct Case {
    bool connected, connecting, reconnecting, firmware;
    QColor dot;
    QString text, buttonLabel;
    bool dropdownsLocked, buttonDisabled;
  };
  const QColor red(0xF4, 0x43, 0x36), orange(0xFA, 0x8F, 0x01), green(0x4C, 0xAF, 0x50);
  // Connecting and reconnecting share the orange dot and the Disconnect label, and any active or
  // pending link locks both dropdowns. A firmware batch locks the dropdowns even while
  // disconnected, and it also disables the button.
  for (const Case& c : std::vector<Case>{
           {false, false, false, false, red, "Disconnected", "Connect", false, false},
           {false, true, false, false, orange, "Connecting", "Disconnect", true, false},
           {true, false, false, false, green, "Connected (COM3)", "Disconnect", true, false},
           {false, false, true, false, orange, "Waiting for device reconnect (COM3)", "Disconnect", true, false},
           {false, false, false, true, red, "Disconnected", "Connect", true, true},
           {true, false, false, true, green, "Connected (COM3)", "Disconnect", true, true},
       }) {
    kit.setFirmwareUpgrading(c.firmware);
    // setLink publishes after the firmware flag is set, so each case is checked with both in
    // place.
    setLink(c.connected, c.connecting, c.reconnecting, "COM3");
    const std::string where = c.text.toStdString() + (c.firmware ? " +firmware" : "");
    EXPECT_EQ(status()->dot().rgb(), c.dot.rgb()) << where;
    EXPECT_EQ(status()->text(), c.text) << where;
    EXPECT_EQ(port()->props().disabled, c.dropdownsLocked) << where;
    EXPECT_EQ(baud()->props().disabled, c.dropdownsLocked) << where;
    EXPECT_EQ(button()->props().label, c.buttonLabel) << where;
    EXPECT_EQ(button()->props().disabled, c.buttonDisabled) << where;
  }
}

TEST_F(ConnectionPanelTest, StatusTextAndButtonFollowTheLocale) {
  kit.setLocale("zh-CN");
  kit.settle();
  EXPECT_EQ(status()->text(), QString::fromUtf8("未连接"));
  EXPECT_EQ(button()->props().label, QString::fromUtf8("连接"));
  EXPECT_EQ(port()->shownLabel(), QString::fromUtf8("无"));
}

TEST_F(ConnectionPanelTest, AnEmptyPortListShowsNoneWithOneDimmedRowThatCannotBeChosen) {
  ASSERT_TRUE(kit.store->ports()->empty());
  EXPECT_EQ(port()->shownLabel(), "None");
  tap(port());
  ASSERT_TRUE(port()->isOpen());
  const auto list = rows(port());
  ASSERT_EQ(list.size(), 1u);
  // The single row is the dimmed "None" placeholder; tapping it neither closes the dropdown nor
  // sets a port.
  tap(list[0]);
  EXPECT_TRUE(port()->isOpen());
  EXPECT_EQ(kit.store->currentPort(), "");
}

TEST_F(ConnectionPanelTest, ChoosingAPortAndARateGoesToTheStore) {
  setPorts({"COM3", "COM7"});
  EXPECT_EQ(port()->props().options,
            (std::vector<widgets::DropdownOption>{{"COM3", "COM3", false}, {"COM7", "COM7", false}}));
  tap(port());
  tap(rows(port())[1]);
  EXPECT_EQ(kit.store->currentPort(), "COM7");
  EXPECT_EQ(port()->shownLabel(), "COM7");

  tap(baud());
  const auto list = rows(baud());
  ASSERT_EQ(list.size(), 13u);
  // The fifth row is 115200 because the rates keep their listed order rather than being sorted.
  tap(list[4]);  // 115200: the list keeps its unsorted order
  EXPECT_EQ(kit.store->baudRate(), 115200);
  EXPECT_EQ(baud()->shownLabel(), "115200");
}

TEST_F(ConnectionPanelTest, AnUnpluggedPortWhileReconnectingShowsItsRawName) {
  setLink(false, false, true, "COM9");
  EXPECT_EQ(port()->shownLabel(), "COM9");
  // While reconnecting to a port the list does not hold, the field shows the stored name. The only
  // option is then the disabled "None" placeholder, whose value is a sentinel.
  EXPECT_EQ(port()->props().options, (std::vector<widgets::DropdownOption>{{"None", "__no_port__", true}}));
}

TEST(PortDisplayName, OnlyTheByIdFolderIsDropped) {
  // Only a name that starts with /dev/serial/by-id/ and has something after it loses that prefix.
  // By-path names, the same folder inside another path, Windows names and the empty string stay as
  // given.
  for (const auto& [name, shown] : std::vector<std::pair<QString, QString>>{
           {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
           {"/dev/ttyUSB0", "/dev/ttyUSB0"},
           {"COM3", "COM3"},
           {"\\\\.\\COM12", "\\\\.\\COM12"},
           {"/dev/serial/by-id/", "/dev/serial/by-id/"},  // nothing after the folder: the name as it is
           {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"},
           {"/tmp/dev/serial/by-id/x", "/tmp/dev/serial/by-id/x"},
           {"", ""}}) {
    EXPECT_EQ(portDisplayName(name), shown) << name.toStdString();
  }
}

TEST(FitPortName, AByIdNameGivesUpItsBusAndInterfaceThenItsStartSoTheSerialNumberStays) {
  const QFontMetricsF fm(theme::textFont(13));
  const QString name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const QString whole = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", core = "FTDI_FT232R_USB_UART_A50285BI";
  const QString ellipsis(QChar(0x2026));
  // At exactly the whole name's width the name is shown whole. One unit narrower, it drops the
  // usb- bus and the -if00-port0 interface parts, leaving the core.
  EXPECT_EQ(fitPortName(name, fm, fm.horizontalAdvance(whole)), whole);
  EXPECT_EQ(fitPortName(name, fm, fm.horizontalAdvance(whole) - 1), core);
  EXPECT_EQ(fitPortName(name, fm, fm.horizontalAdvance(core)), core);
  const QString tail = ellipsis + "USB_UART_A50285BI";
  // Narrower than the core, the start is cut behind a leading ellipsis, which keeps the end of the
  // serial number.
  EXPECT_EQ(fitPortName(name, fm, fm.horizontalAdvance(tail)), tail);
  // No interface part, another bus, a name with neither: the same cut at the start.
  EXPECT_EQ(fitPortName("/dev/serial/by-id/usb-Arduino_Uno_85734323430351D0B1C1-if00", fm, 60).right(4), "B1C1");
  EXPECT_EQ(fitPortName("/dev/serial/by-id/pci-Maker_Board_SN42-port0", fm, 1000), "pci-Maker_Board_SN42-port0");
  EXPECT_EQ(fitPortName("/dev/serial/by-id/pci-Maker_Board_SN42-port0", fm, fm.horizontalAdvance("Maker_Board_SN42")),
            "Maker_Board_SN42");
  // Names of other forms are cut at their end, as any text.
  EXPECT_EQ(fitPortName("/dev/ttyUSB0", fm, 1000), "/dev/ttyUSB0");
  // Names of other forms are cut at the end, behind a trailing ellipsis.
  EXPECT_EQ(fitPortName("/dev/ttyUSB0", fm, fm.horizontalAdvance("/dev/t" + ellipsis)), "/dev/t" + ellipsis);
  EXPECT_EQ(fitPortName("COM3", fm, 1000), "COM3");
}

TEST_F(ConnectionPanelTest, TwoAdaptersOfOneFamilyShowTheirSerialNumbersAndKeepTheFullPathUnderneath) {
  const std::string first = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const std::string second = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7Q3KX2L-if00-port0";
  setPorts({first, second, "/dev/ttyUSB0"});
  const auto& options = port()->props().options;
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].label, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // The label is the shortened name, while the value and tooltip carry the full path; a name that
  // was not shortened gets no tooltip.
  EXPECT_EQ(options[0].value, QString::fromStdString(first));
  EXPECT_EQ(options[0].toolTip, QString::fromStdString(first));
  EXPECT_EQ(options[2].label, "/dev/ttyUSB0");
  EXPECT_EQ(options[2].toolTip, "");

  tap(port());
  const auto list = rows(port());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]->toolTip(), QString::fromStdString(second));
  tap(list[1]);
  EXPECT_EQ(kit.store->currentPort(), second);  // what is stored and used stays the full path
  EXPECT_EQ(port()->toolTip(), QString::fromStdString(second));

  // The field and the status row, for each adapter: each shows the end of its own serial number.
  std::vector<std::pair<QString, QString>> shown;
  for (const auto& [name, serialEnd] : std::vector<std::pair<std::string, QString>>{{first, "5BI"}, {second, "X2L"}}) {
    setLink(true, false, false, name);
    // shownText is the text actually drawn after fitting, so both serial numbers must survive the
    // cut and differ from each other.
    const QString field = port()->shownText(), row = status()->shownText();
    EXPECT_TRUE(field.endsWith(serialEnd)) << field.toStdString();
    EXPECT_TRUE(row.startsWith("Connected (")) << row.toStdString();
    EXPECT_TRUE(row.endsWith(serialEnd + ")")) << row.toStdString();
    EXPECT_EQ(status()->toolTip(), QString::fromStdString(name));
    shown.emplace_back(field, row);
  }
  EXPECT_NE(shown[0].first, shown[1].first);
  EXPECT_NE(shown[0].second, shown[1].second);

  // Unplugged while reconnecting: no option carries it, the box still shows its serial number.
  setPorts({});
  // With the port gone from the list while reconnecting, the field builds its label from the
  // stored path itself.
  setLink(false, false, true, second);
  EXPECT_EQ(port()->shownLabel(), "usb-FTDI_FT232R_USB_UART_B7Q3KX2L-if00-port0");
  EXPECT_TRUE(port()->shownText().endsWith("KX2L")) << port()->shownText().toStdString();
  EXPECT_EQ(port()->toolTip(), QString::fromStdString(second));
}

TEST(ConnectionStatusRow, AByIdPortIsTheTooltipAlsoWhenItsShownNameFits) {
  ConnectionStatusRow row(nullptr);
  // At 900 px the whole status text fits, so any tooltip here comes only from the by-id
  // shortening.
  row.resize(900, row.height());
  row.show();
  const QString path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  row.setState(Qt::green, "Connected", path);
  ASSERT_EQ(row.shownText(), "Connected (usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)");
  EXPECT_EQ(row.toolTip(), path);
  row.setState(Qt::green, "Connected", "COM3");  // nothing hidden, nothing to tell
  EXPECT_EQ(row.toolTip(), "");
  // Shrunk to 40 px the text no longer fits, so even COM3 becomes the tooltip.
  row.resize(40, row.height());
  EXPECT_EQ(row.toolTip(), "COM3");
}

TEST_F(ConnectionPanelTest, ARateOutsideTheListShowsItsDecimalText) {
  // 9600 is not one of the listed rates, yet the field still shows it.
  kit.store->setBaudRate(9600);
  kit.settle();
  EXPECT_EQ(baud()->shownLabel(), "9600");
  for (const auto& option : baud()->props().options) EXPECT_NE(option.value, "9600");
}

TEST_F(ConnectionPanelTest, WhileConnectingTheDropdownsDoNotOpenAndTheButtonCancels) {
  setPorts({"COM3"});
  kit.store->setSerialPort("COM3");
  // Tapping Connect with a port chosen leaves the store connecting, because the bridge has not
  // answered yet.
  tap(button());
  ASSERT_TRUE(kit.store->connecting());
  EXPECT_EQ(button()->props().label, "Disconnect");
  tap(port());
  tap(baud());
  EXPECT_FALSE(port()->isOpen());
  EXPECT_FALSE(baud()->isOpen());
  // Counted beforehand, so the check shows the cancel sent exactly one disconnect.
  const auto disconnects = kit.bridge.countOf("disconnect");
  tap(button());
  EXPECT_FALSE(kit.store->connecting());
  EXPECT_EQ(kit.bridge.countOf("disconnect"), disconnects + 1);
  EXPECT_EQ(button()->props().label, "Connect");
}

TEST_F(ConnectionPanelTest, DuringAFirmwareBatchNothingOpensAndTheButtonDoesNothing) {
  setPorts({"COM3"});
  kit.store->setSerialPort("COM3");
  kit.setFirmwareUpgrading(true);
  kit.settle();
  tap(port());
  tap(baud());
  tap(button());
  EXPECT_FALSE(port()->isOpen());
  EXPECT_FALSE(baud()->isOpen());
  // While the batch runs, the button's tap sends no connect to the bridge.
  EXPECT_EQ(kit.bridge.countOf("connect"), 0u);
  EXPECT_FALSE(kit.store->connecting());
}

}  // namespace
}  // namespace corvantis::views
