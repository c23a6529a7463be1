#pragma once
// The panel at the bottom of the sidebar: link state, port and baud-rate choice, connect button. It
// reads the store's connection values and calls its three connection operations; it keeps nothing.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/state/observable.hpp"
#include "app/widgets/app_dropdown.hpp"

class QFontMetricsF;
class QLabel;

namespace corvantis::i18n::detail {
class Lookup;
}
namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class AppButton;
}

namespace corvantis::views {

// The 13 rates in the order the list shows them (not sorted).
const std::vector<widgets::DropdownOption>& baudOptions();

// What the window shows of a port's name: Linux's by-id links without their common folder, which is
// all two adapters' names share; any other name as it is. The full name is what is stored and used.
QString portDisplayName(const QString& name);

// The shown name cut to `room`. Adapters of one family differ in their serial number, near the end of a
// by-id name: one too long loses its bus prefix and interface suffix first ("usb-", "-if00-port0"), then
// is cut at its start, so the serial number stays. Other names are cut at their end.
QString fitPortName(const QString& name, const QFontMetricsF& metrics, double room);

// The dot and the one-line status text beside it: the state, then the port's shown name in brackets
// when a port is given. A text too long is cut in the port's name (`fitPortName`), so the state and the
// serial number stay; the full port name is the tooltip.
class ConnectionStatusRow final : public QWidget {
 public:
  explicit ConnectionStatusRow(QWidget* parent);
  void setState(QColor dot, QString state, QString port = {});
  QColor dot() const { return _dot; }
  QString text() const;
  // What is drawn at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double _textRoom() const;
  void _syncToolTip();

  QColor _dot;
  QString _state;
  QString _port;
};

class ConnectionPanel final : public QWidget {
 public:
  explicit ConnectionPanel(state::AppStore& store, QWidget* parent = nullptr);
  ~ConnectionPanel() override;

  struct View {
    const i18n::detail::Lookup* strings = nullptr;
    bool connected = false;
    bool connecting = false;
    bool reconnecting = false;
    bool firmwareUpgrading = false;
    std::string currentPort;
    int baudRate = 0;
    std::vector<std::string> ports;
    bool operator==(const View&) const = default;
  };

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  View _read() const;
  void _apply(const View& view);

  state::AppStore& _store;
  ConnectionStatusRow* _status;
  QLabel* _portLabel;
  QLabel* _baudLabel;
  widgets::AppDropdown* _port;
  widgets::AppDropdown* _baud;
  widgets::AppButton* _button;
  std::unique_ptr<state::Selection<View>> _view;
};

}  // namespace corvantis::views
