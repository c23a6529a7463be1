#pragma once
// A closed box showing the current choice; a tap opens a list of options in the window's pop-up layer.
// It shows the value it is given and reports a chosen row through `onChanged`; it never changes its
// own value.

#include <QFontMetricsF>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::widgets {

struct DropdownOption {
  QString label;
  QString value;
  bool disabled = false;
  // Shown on hover where the row or the box shows this option; empty: the label, when it is cut.
  QString toolTip = {};
  bool operator==(const DropdownOption&) const = default;
};

struct AppDropdownProps {
  std::vector<DropdownOption> options;
  QString value;
  bool disabled = false;
  std::function<void(const QString&)> onChanged;
  std::optional<int> width;
  bool openUp = false;
  // How an option's label too long for its room is cut, in the box and in the list; none: at its end.
  std::function<QString(const DropdownOption& option, const QFontMetricsF& metrics, double room)> fit = {};
  // The box's text for a value that no option carries (the value itself as its tooltip); empty: the value.
  QString unlistedLabel = {};
};

class DropdownPanel;
class PopupLayer;

class AppDropdown final : public TapArea {
 public:
  explicit AppDropdown(AppDropdownProps props, QWidget* parent = nullptr);
  ~AppDropdown() override;

  // An open pop-up stays open and shows the new options and choice (a port plugged in while the list
  // of ports is open appears in it).
  void setProps(AppDropdownProps props);
  const AppDropdownProps& props() const { return _props; }
  bool isOpen() const { return _panel != nullptr; }
  DropdownPanel* panel() const { return _panel; }
  // The closed box's text: the label of the option carrying `value`, else `unlistedLabel` or `value`.
  QString shownLabel() const;
  // What the box draws of it at its current width.
  QString shownText() const;
  double pressScale() const { return _scale.value(); }

  QSize sizeHint() const override;
  // A tap on an enabled row of the open list: reports it, then closes.
  void chooseRow(const QString& value);

 protected:
  void tapped() override;
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class DropdownPanel;
  void _toggle();
  void _close();
  QRectF _textRect() const;
  DropdownOption _shownOption() const;
  void _syncToolTip();

  AppDropdownProps _props;
  QPointer<DropdownPanel> _panel;
  QPointer<PopupLayer> _layer;
  AnimatedValue _openLook;
  AnimatedValue _hoverLook;
  AnimatedValue _scale;
};

// The open list: one row per option, anchored 6 px below the box (above it with `openUp`), at most
// 220 px high, as wide as the box or as its longest entry needs within the window. It follows the box
// when the window's layout moves it.
class DropdownPanel final : public QWidget {
 public:
  DropdownPanel(AppDropdown& owner, bool openUp);
  // The full height the panel grows to.
  int fullHeight() const { return _fullHeight; }
  double entry() const { return _entry.value(); }
  QWidget* rows() const { return _rows; }
  // One row per option of the owner, again.
  void rebuildRows();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _place();

  QPointer<AppDropdown> _owner;  // the panel outlives it by a deferred delete
  bool _openUp;
  int _fullHeight = 0;
  int _entriesWidth = 0;
  QWidget* _rows;
  AnimatedValue _entry;
};

}  // namespace corvantis::widgets
