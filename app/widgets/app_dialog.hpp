#pragma once
// A modal dialog drawn in the dark theme: a rounded surface with its title inside, no system frame.
// Enter and Escape close it (Enter as its OK button would, Escape as a dismissal); open it with
// `open()`, never `exec()`.

#include <QDialog>

class QVBoxLayout;

namespace corvantis::widgets {

class AppButton;

class AppDialog final : public QDialog {
 public:
  AppDialog(const QString& title, QWidget* parent);
  // Where the caller puts the dialog's content, between the title and the button row.
  QVBoxLayout* body() const { return _body; }
  // The one button, at the right end, focused; it accepts the dialog.
  AppButton* setOkButton(const QString& label);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QVBoxLayout* _column;
  QVBoxLayout* _body;
};

}  // namespace corvantis::widgets
