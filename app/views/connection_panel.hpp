#pragma once
// The panel at the bottom of the sidebar: link state, port and baud-rate choice, connect button. It
// reads the store's connection values and calls its three connection operations; it keeps nothing.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/state/observable.hpp"
#include "app/widgets/app_dropdown.hpp"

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

// The dot and the one-line status text beside it.
class ConnectionStatusRow final : public QWidget {
 public:
  explicit ConnectionStatusRow(QWidget* parent);
  void setState(QColor dot, QString text);
  QColor dot() const { return _dot; }
  QString text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _dot;
  QString _text;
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
