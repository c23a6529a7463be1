#pragma once
// The firmware page's file-open dialog as the store asks for it: asynchronous, opened with open() and
// answered when it finishes. A dialog closed without a choice, or destroyed with its window, answers
// "no choice", so the store's waiting pick always ends.

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/state/store_deps.hpp"
#include "platform/async/future.hpp"


namespace corvantis {

class QtFileDialog final : public state::FileDialog {
 public:
  QtFileDialog() = default;
  ~QtFileDialog() override;
  // The window the dialog opens over; none until it is set.
  void setParentWindow(QWidget* window) { _window = window; }
  async::Task<std::optional<state::PickedFile>> pickFirmwareFile(std::string title) override;
  // The open dialog, if any (for tests).
  QFileDialog* openDialog() const { return _dialog; }

 private:
  QPointer<QWidget> _window;
  QPointer<QFileDialog> _dialog;
};

}  // namespace corvantis
