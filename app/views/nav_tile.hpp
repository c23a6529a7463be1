#pragma once
// One navigation entry of the sidebar: icon and label in a content row of a width shared by all
// entries, a left bar, selected, hover, press and disabled looks.

#include <functional>

#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

namespace corvantis::views {

// The content width C and side inset P of every tile in a list `listWidth` wide: C follows the English
// label of the dashboard entry, whatever the language, so the icons line up the same in both.
struct NavTileGeometry {
  double contentWidth;
  double sideInset;
  static NavTileGeometry forListWidth(double listWidth);
};

class NavTile final : public widgets::TapArea {
 public:
  NavTile(char32_t icon, std::function<void()> onTap, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  void setSelected(bool selected);
  void setDisabled(bool disabled);
  void setGeometryRule(NavTileGeometry geometry);

  const QString& label() const { return _label; }
  bool selected() const { return _selected; }
  bool disabled() const { return _disabled; }
  double scale() const { return _scale.value(); }
  // The content row's scale when the tile is narrower than it.
  double contentFit() const;
  QSize sizeHint() const override;

 protected:
  void tapped() override;
  void pointerStateChanged() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double _contentHeight() const;
  QString _shownLabel() const;
  void _syncToolTip();

  char32_t _icon;
  QString _label;
  std::function<void()> _onTap;
  bool _selected = false;
  bool _disabled = false;
  NavTileGeometry _geometry{0, 12};
  widgets::AnimatedValue _scale;
};

}  // namespace corvantis::views
