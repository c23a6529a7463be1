/*
 * Builds the sidebar's connection panel (a status row, port and baud dropdowns, and a
 * Connect/Disconnect button) and redraws all of it from one snapshot of the store. _read copies
 * the store fields it needs into a View, and _apply rebuilds every child's props from that View
 * whenever the selection reports a change. The status row draws a coloured dot and a text that
 * shortens the port name before the state, with a tooltip holding what the row cannot show. Port
 * names under /dev/serial/by-id/ are shown without that prefix everywhere.
 */
#include "app/views/connection_panel.hpp"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/shadow.hpp"
#include "app/widgets/app_button.hpp"

namespace corvantis::views {

namespace {

// This is the placeholder option's value when no port is listed, and the dropdown's value when no
// port is chosen; the fit function tests for it so that the label is elided instead of being
// parsed as a port name.
constexpr const char* kNoPort = "__no_port__";
constexpr double kTextPx = 13;
constexpr int kDot = 12;

class Line final : public QWidget {
 public:
  explicit Line(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), theme::white(0.12)); }
};

QLabel* fieldLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(theme::textFont(kTextPx));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, theme::kMutedLabel);
  label->setPalette(palette);
  return label;
}

}  // namespace

const std::vector<widgets::DropdownOption>& baudOptions() {
  static const std::vector<widgets::DropdownOption> options = [] {
    std::vector<widgets::DropdownOption> out;
    // The rates are listed in this order, not sorted. Label and value are the same decimal string,
    // so onChanged can parse the value back into an int.
    for (int rate : {1000000, 500000, 250000, 128000, 115200, 76800, 57600, 38400, 2000000, 3000000, 4000000, 5000000,
                     6000000})
      out.push_back({QString::number(rate), QString::number(rate), false});
    return out;
  }();
  return options;
}

ConnectionStatusRow::ConnectionStatusRow(QWidget* parent) : QWidget(parent) {
  setObjectName("connection-status");
  // The height is the taller of the dot and one text line, rounded up.
  setFixedHeight(static_cast<int>(std::ceil(std::max<double>(kDot, QFontMetricsF(theme::textFont(kTextPx)).height()))));
}

QString portDisplayName(const QString& name) {
  static const QString byId = QStringLiteral("/dev/serial/by-id/");
  // The prefix is stripped only when something follows it, so the bare directory path is returned
  // unchanged.
  return name.startsWith(byId) && name.size() > byId.size() ? name.mid(byId.size()) : name;
}

QString fitPortName(const QString& name, const QFontMetricsF& metrics, double room) {
  const QString shown = portDisplayName(name);
  if (metrics.horizontalAdvance(shown) <= room) return shown;
  // A name without the by-id prefix is only elided on the right.
  if (shown == name) return metrics.elidedText(shown, Qt::ElideRight, room);
  // udev's by-id name: bus, then maker, model and serial, then the interface and the port.
  static const QRegularExpression bus(QStringLiteral("^[a-z][a-z0-9]*-"));
  static const QRegularExpression interface(QStringLiteral("(-if[0-9a-fA-F]+)?(-port[0-9]+)?$"));
  // Example: "usb-Maker_Model_123-if00-port0" loses "usb-" and "-if00-port0", leaving
  // "Maker_Model_123", which is elided from the left so its serial end stays visible. If stripping
  // leaves nothing, the shown name is elided instead.
  QString core = shown;
  core.remove(bus);
  core.remove(interface);
  if (core.isEmpty()) core = shown;
  return metrics.elidedText(core, Qt::ElideLeft, room);
}

void ConnectionStatusRow::setState(QColor dot, QString state, QString port) {
  // Unchanged input returns early, skipping the tooltip rebuild and the repaint.
  if (dot == _dot && state == _state && port == _port) return;
  _dot = dot;
  _state = std::move(state);
  _port = std::move(port);
  _syncToolTip();
  update();
}

QString ConnectionStatusRow::text() const {
  return _port.isEmpty() ? _state : _state + " (" + portDisplayName(_port) + ")";
}

double ConnectionStatusRow::_textRoom() const { return width() - (kDot + 10); }

QString ConnectionStatusRow::shownText() const {
  const QFontMetricsF fm(theme::textFont(kTextPx));
  const QString whole = text();
  const double room = _textRoom();
  // With no port, or when the whole text fits, this simply elides on the right, which changes
  // nothing when it fits.
  if (_port.isEmpty() || fm.horizontalAdvance(whole) <= room) return fm.elidedText(whole, Qt::ElideRight, room);
  const QString lead = _state + " (";
  // The name gets whatever room remains after "state (" and ")". For example, a 150 px room with
  // 60 px of lead and bracket leaves 90 px for the name.
  const double nameRoom = room - fm.horizontalAdvance(lead + ")");
  const QString name = fitPortName(_port, fm, std::max(0.0, nameRoom));
  // With no room even for a few letters of the name, the state comes first.
  if (name.size() < 3) return fm.elidedText(whole, Qt::ElideRight, room);
  return lead + name + ")";
}

void ConnectionStatusRow::resizeEvent(QResizeEvent*) { _syncToolTip(); }

void ConnectionStatusRow::_syncToolTip() {
  QString tip;
  // The full port path becomes the tip whenever the row shows a prefix-stripped name or elided
  // text. Otherwise the tip is the full text if it was elided, or empty when everything fits.
  if (!_port.isEmpty() && (portDisplayName(_port) != _port || shownText() != text())) tip = _port;
  else if (shownText() != text()) tip = text();
  if (tip != toolTip()) setToolTip(tip);
}

void ConnectionStatusRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(_dot);
  // The dot sits at the left edge, vertically centred, and the text starts 10 px after it.
  p.drawEllipse(QRectF(0, (height() - kDot) / 2.0, kDot, kDot));
  const double x = kDot + 10;
  p.setFont(theme::textFont(kTextPx));
  p.setPen(Qt::white);
  p.drawText(QRectF(x, 0, _textRoom(), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

ConnectionPanel::ConnectionPanel(state::AppStore& store, QWidget* parent) : QWidget(parent), _store(store) {
  setObjectName("connection-panel");
  widgets::ChildShadows::markHost(this);  // the Connect button's glow lies on the panel's fill
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(15, 15, 15, 15);
  column->setSpacing(0);

  _status = new ConnectionStatusRow(this);
  column->addWidget(_status);
  column->addSpacing(15);

  _portLabel = fieldLabel(this, "connection-port-label");
  column->addWidget(_portLabel);
  column->addSpacing(5);
  widgets::AppDropdownProps portProps;
  portProps.openUp = true;
  _port = new widgets::AppDropdown(std::move(portProps), this);
  _port->setObjectName("connection-port");
  column->addWidget(_port);
  column->addSpacing(10);

  _baudLabel = fieldLabel(this, "connection-baud-label");
  column->addWidget(_baudLabel);
  column->addSpacing(5);
  widgets::AppDropdownProps baudProps;
  baudProps.openUp = true;
  _baud = new widgets::AppDropdown(std::move(baudProps), this);
  _baud->setObjectName("connection-baud");
  column->addWidget(_baud);
  column->addSpacing(10);
  column->addWidget(new Line(this));
  column->addSpacing(15);

  widgets::AppButtonProps buttonProps;
  buttonProps.expand = true;
  _button = new widgets::AppButton(std::move(buttonProps), this);
  _button->setObjectName("connection-button");
  column->addWidget(_button);

  // Later changes reach _apply through the selection's callback; the explicit call fills the
  // children for the starting state.
  _view = std::make_unique<state::Selection<View>>(
      store, [this] { return _read(); }, [this](const View& view) { _apply(view); });
  _apply(_view->value());
}

ConnectionPanel::~ConnectionPanel() = default;

ConnectionPanel::View ConnectionPanel::_read() const {
  View v;
  v.strings = &_store.strings();
  v.connected = _store.connected();
  v.connecting = _store.connecting();
  v.reconnecting = _store.reconnecting();
  v.firmwareUpgrading = _store.firmwareUpgrading();
  v.currentPort = _store.currentPort();
  v.baudRate = _store.baudRate();
  // A null port list leaves ports empty, which _apply shows as the disabled placeholder option.
  if (_store.ports()) v.ports = *_store.ports();
  return v;
}

void ConnectionPanel::_apply(const View& v) {
  const auto tr = [&](const char* key) { return QString::fromStdString(v.strings->tr(key, {})); };
  const QString port = QString::fromStdString(v.currentPort);
  // busy chooses the Disconnect label and, together with a firmware upgrade, locks both dropdowns;
  // the button itself is disabled only by an upgrade.
  const bool busy = v.connected || v.connecting || v.reconnecting;
  const bool locked = busy || v.firmwareUpgrading;

  // The text and the dot test the states in different orders.
  const QColor dot = v.connected ? theme::kSuccess : (v.connecting || v.reconnecting) ? theme::kAccent : theme::kError;
  // Reconnecting wins over connecting and connected for the text, and only reconnecting and
  // connected show the port. For example, connected and reconnecting together give the success dot
  // with the reconnecting text.
  if (v.reconnecting) _status->setState(dot, tr("connection.reconnecting"), port);
  else if (v.connecting) _status->setState(dot, tr("connection.connecting"));
  else if (v.connected) _status->setState(dot, tr("connection.connected"), port);
  else _status->setState(dot, tr("connection.disconnected"));

  _portLabel->setText(tr("connection.serialPort"));
  _baudLabel->setText(tr("connection.baudRate"));

  widgets::AppDropdownProps portProps;
  if (v.ports.empty()) {
    portProps.options.push_back({tr("connection.noPortsAvailable"), kNoPort, true});
  } else {
    for (const auto& name : v.ports) {
      const QString q = QString::fromStdString(name);
      const QString shown = portDisplayName(q);
      // The fourth field carries the full path only when the shown name differs from it.
      portProps.options.push_back({shown, q, false, shown == q ? QString() : q});
    }
  }
  // An empty current port selects the placeholder value.
  portProps.value = v.currentPort.empty() ? QString(kNoPort) : port;
  portProps.disabled = locked;
  portProps.openUp = true;
  portProps.fit = [](const widgets::DropdownOption& option, const QFontMetricsF& metrics, double room) {
    return option.value == kNoPort ? metrics.elidedText(option.label, Qt::ElideRight, room)
                                   : fitPortName(option.value, metrics, room);
  };
  portProps.unlistedLabel = portDisplayName(port);
  portProps.onChanged = [this](const QString& value) { _store.setSerialPort(value.toStdString()); };
  _port->setProps(std::move(portProps));

  widgets::AppDropdownProps baudProps;
  // Every rebuild copies the fixed baud list; the current rate is passed as the value whether or
  // not it is in that list.
  baudProps.options = baudOptions();
  baudProps.value = QString::number(v.baudRate);
  baudProps.disabled = locked;
  baudProps.openUp = true;
  baudProps.onChanged = [this](const QString& value) {
    bool ok = false;
    const int rate = value.toInt(&ok);
    // Values that are not numbers are ignored.
    if (ok) _store.setBaudRate(rate);
  };
  _baud->setProps(std::move(baudProps));

  widgets::AppButtonProps buttonProps;
  buttonProps.icon = 0xF1E6;
  buttonProps.label = tr(busy ? "connection.disconnect" : "connection.connect");
  buttonProps.onPressed = [this] { _store.toggleConnect(); };
  buttonProps.style = widgets::AppButtonStyle::primary;
  buttonProps.expand = true;
  buttonProps.disabled = v.firmwareUpgrading;
  _button->setProps(std::move(buttonProps));
}

void ConnectionPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme::kSurface);
  // A 1 px divider runs along the top edge over the surface fill.
  p.fillRect(QRect(0, 0, width(), 1), theme::white(0.12));
}

}  // namespace corvantis::views
