/*
 * A proxy style over Fusion that draws scroll bars as a thin rounded thumb with no arrows or
 * context menu, laid over the content, and tooltips as rounded panels. thumbRect is the single
 * source of scroll bar geometry: subControlRect derives every part from it, and drawComplexControl
 * paints only the thumb from subControlRect, so hit-testing and painting agree.
 * showScrollBarWhileScrolling sets two dynamic properties on an area's bars that
 * drawComplexControl reads, so those bars paint only while their value keeps changing.
 */
#include "app/theme/app_style.hpp"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>

#include "app/theme/theme.hpp"

namespace corvantis::theme {

namespace {

constexpr int kMinThumb = 24;
constexpr double kTipRadius = 6;
// Bars of an area marked by showScrollBarWhileScrolling: hidden unless "scrolling" is set.
constexpr const char* kAutoHide = "corvantisAutoHide";
constexpr const char* kScrolling = "corvantisScrolling";

QRect thumbRect(const QStyleOptionSlider& bar) {
  const bool horizontal = bar.orientation == Qt::Horizontal;
  const QRect r = bar.rect;
  const int length = horizontal ? r.width() : r.height();
  const int range = bar.maximum - bar.minimum;
  int thumb = length;
  // The thumb's share is the page's share of the whole: length 200, range 300 and pageStep 100
  // give 0.25, a 50 px thumb; a range of 0 gives a thumb filling the bar.
  if (range > 0) {
    const double share = static_cast<double>(bar.pageStep) / (range + bar.pageStep);
    // min(kMinThumb, length) keeps the clamp's low bound at most its high one on a bar shorter
    // than 24 px, where the thumb then fills it.
    thumb = std::clamp(static_cast<int>(length * share), std::min(kMinThumb, length), length);
  }
  // Maps the slider value onto the length - thumb pixels left for travel.
  const int pos = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb, bar.upsideDown);
  return horizontal ? QRect(r.x() + pos, r.y(), thumb, r.height()) : QRect(r.x(), r.y() + pos, r.width(), thumb);
}

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kScrollBarExtent;
    // Over the content: the area's content keeps its full width whether or not a bar shows.
    case PM_ScrollView_ScrollBarOverlap:
      return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
      return kMinThumb;
    case PM_ScrollView_ScrollBarSpacing:
      return 0;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ToolTip_Mask:
      // Shapes the tooltip window to the same radius as the panel drawn in drawPrimitive; without
      // an option or a mask request it declines.
      if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData); mask && option) {
        QPainterPath path;
        path.addRoundedRect(QRectF(option->rect), kTipRadius, kTipRadius);
        mask->region = QRegion(path.toFillPolygon().toPolygon());
        return 1;
      }
      return 0;
    case SH_ToolTipLabel_Opacity:
      return 255;
    case SH_ScrollBar_ContextMenu:
    // Bars are never transient and have no context menu.
    case SH_ScrollBar_Transient:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                               const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
  const QRect thumb = thumbRect(*bar);
  const QRect r = bar->rect;
  const bool horizontal = bar->orientation == Qt::Horizontal;
  QRect out;
  switch (sub) {
    case SC_ScrollBarSlider:
      out = thumb;
      break;
    case SC_ScrollBarGroove:
      out = r;
      break;
    case SC_ScrollBarSubPage:
      out = horizontal ? QRect(r.left(), r.top(), thumb.left() - r.left(), r.height())
                       : QRect(r.left(), r.top(), r.width(), thumb.top() - r.top());
      break;
    case SC_ScrollBarAddPage:
      // QRect::right() is left + width - 1: a 200 px bar with a thumb at 50..99 gives an add page
      // at 100 with width 100.
      out = horizontal ? QRect(thumb.right() + 1, r.top(), r.right() - thumb.right(), r.height())
                       : QRect(r.left(), thumb.bottom() + 1, r.width(), r.bottom() - thumb.bottom());
      break;
    // Any other sub-control gets an empty rect, so nothing else can be hit.
    default:  // no arrow buttons
      break;
  }
  // Mirrors the rect for right-to-left layouts.
  return visualRect(bar->direction, r, out);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // A hidden auto-hide bar draws nothing at all, not even a groove.
  if (widget && widget->property(kAutoHide).toBool() && !widget->property(kScrolling).toBool()) return;
  // The thumb brightens while pressed or while the slider is the active sub-control.
  const bool active = (bar->state & State_Sunken) || (bar->activeSubControls & SC_ScrollBarSlider);
  const QRectF thumb = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(1, 1, -1, -1);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(white(active ? 0.45 : 0.28));
  // Half the short side as the radius gives a pill-shaped thumb.
  const double radius = std::min(thumb.width(), thumb.height()) / 2;
  painter->drawRoundedRect(thumb, radius, radius);
  painter->restore();
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  switch (element) {
    case PE_PanelTipLabel: {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(white(0.12), 1));
      painter->setBrush(kSurface);
      // The half-pixel inset puts the 1 px border on pixel centres so it is not blurred.
      painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), kTipRadius, kTipRadius);
      painter->restore();
      return;
    }
    case PE_FrameFocusRect:
      return;  // our controls show focus themselves
    default:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void showScrollBarWhileScrolling(QAbstractScrollArea& area) {
  for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
    bar->setProperty(kAutoHide, true);
    // Parented to the bar, the timer is deleted with it.
    auto* hide = new QTimer(bar);
    hide->setSingleShot(true);
    hide->setInterval(800);
    QObject::connect(hide, &QTimer::timeout, bar, [bar] {
      bar->setProperty(kScrolling, false);
      bar->update();
    });
    // Each value change repaints at once and restarts the single-shot timer, so the bar hides 800
    // ms after the last change.
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar, hide] {
      bar->setProperty(kScrolling, true);
      bar->update();
      hide->start();
    });
  }
}

}  // namespace corvantis::theme
