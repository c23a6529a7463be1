/*
 * A frameless modal dialog. It paints a rounded dark panel on a translucent window and clips the
 * window with a mask recomputed at each resize. The layout runs title, then the body layout that
 * callers fill and that takes any extra height, then an optional OK button that accepts the
 * dialog.
 */
#include "app/widgets/app_dialog.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "app/theme/theme.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/shadow.hpp"

namespace corvantis::widgets {

namespace {
constexpr double kRadius = 12;
}

AppDialog::AppDialog(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Translucent, so the area outside the rounded rectangle stays clear where a compositor exists.
  setAttribute(Qt::WA_TranslucentBackground);
  setModal(true);
  setWindowTitle(title);
  ChildShadows::markHost(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(24, 20, 24, 20);
  _column->setSpacing(16);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("app-dialog-title");
  heading->setFont(theme::textFont(17, 700));
  QPalette palette = heading->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  heading->setPalette(palette);
  _column->addWidget(heading);
  _body = new QVBoxLayout;
  _body->setSpacing(8);
  // Stretch 1 gives the body any spare height, which keeps the button at the bottom.
  _column->addLayout(_body, 1);
}

AppButton* AppDialog::setOkButton(const QString& label) {
  AppButtonProps ok;
  ok.label = label;
  ok.showIcon = false;
  ok.onPressed = [this] { accept(); };
  auto* button = new AppButton(std::move(ok), this);
  // Strong focus lets the button take focus, and it takes it immediately.
  button->setFocusPolicy(Qt::StrongFocus);
  _column->addWidget(button, 0, Qt::AlignRight);
  button->setFocus();
  return button;
}

void AppDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme::white(0.12), 1));
  p.setBrush(theme::kSurface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void AppDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Without a compositor the transparent corners would show black: the window is cut to its frame.
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  setMask(QRegion(frame.toFillPolygon().toPolygon()));
}

void AppDialog::keyPressEvent(QKeyEvent* event) {
  // Enter accepts wherever focus is, the same result as pressing the OK button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape rejects
}

}  // namespace corvantis::widgets
