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

namespace detail {

// The folder a file-open dialog starts in: the first that exists of the folder of the file last picked,
// the one the toolkit remembers unless it is one of `avoid`, and `fallbacks` in order; else "".
QString startFolder(const QString& lastPicked, const QString& remembered, const QStringList& avoid,
                    const QStringList& fallbacks);

}  // namespace detail

// The firmware file dialog opens where the user last picked a file, else in the user's Downloads or
// Documents folder; never in the working folder or the program's own, where the Windows program runs.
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
  QString _lastPicked;  // folder of the last chosen file
};

}  // namespace corvantis
