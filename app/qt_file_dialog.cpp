/*
 * Opens the firmware file dialog and turns its finish into the answer of an awaited task.
 * startFolder picks where the dialog starts; pickFirmwareFile builds a modal dialog, connects its
 * finished and destroyed signals to one shared completer, and suspends until either completes it.
 * The guarded dialog pointer enforces one open dialog at a time and empties itself once the dialog
 * is deleted.
 */
#include "app/qt_file_dialog.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace corvantis {

namespace detail {

QString startFolder(const QString& lastPicked, const QString& remembered, const QStringList& avoid,
                    const QStringList& fallbacks) {
  // An empty path never counts as a folder.
  const auto isFolder = [](const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); };
  if (isFolder(lastPicked)) return lastPicked;
  // Paths are compared as QFileInfo objects rather than as plain text.
  const auto same = [&](const QString& path) { return QFileInfo(path) == QFileInfo(remembered); };
  if (isFolder(remembered) && std::none_of(avoid.begin(), avoid.end(), same)) return remembered;
  for (const QString& folder : fallbacks) {
    if (isFolder(folder)) return folder;
  }
  return {};
}

}  // namespace detail

QtFileDialog::~QtFileDialog() {
  // The guarded pointer is null once the dialog has deleted itself, so only a still-open dialog is
  // deleted here.
  if (_dialog) delete _dialog.data();
}

async::Task<std::optional<state::PickedFile>> QtFileDialog::pickFirmwareFile(std::string title) {
  async::Completer<std::optional<state::PickedFile>> answer;
  // One dialog at a time: a second pick while one is open answers at once.
  if (_dialog) co_return std::nullopt;
  auto* dialog = new QFileDialog(_window);
  dialog->setObjectName("firmware-file-dialog");
  // Deleting itself on close clears _dialog and emits destroyed, the second route to an answer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("*.sfw"));
#ifndef _WIN32
  dialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
  // Left to itself the dialog opens in the working folder when it remembers none.
  const QString start = detail::startFolder(
      _lastPicked, dialog->directory().absolutePath(), {QDir::currentPath(), QCoreApplication::applicationDirPath()},
      {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
       QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()});
  if (!start.isEmpty()) dialog->setDirectory(start);
  QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, answer](int result) {
    // Finished and destroyed can both fire; only the first one completes the answer.
    if (answer.isCompleted()) return;
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) {
      answer.complete(std::nullopt);
      return;
    }
    const QFileInfo file(files.front());
    // The folder is kept so that the next dialog starts where this file was picked.
    _lastPicked = file.absolutePath();
    answer.complete(state::PickedFile{file.fileName().toStdString(), file.filePath().toStdString()});
  });
  // A dialog deleted without finishing, for instance with its parent window, still answers no
  // choice.
  QObject::connect(dialog, &QObject::destroyed, [answer] {
    if (!answer.isCompleted()) answer.complete(std::nullopt);
  });
  _dialog = dialog;
  dialog->open();
  // Suspends the store's pick until one of the two handlers completes the answer.
  auto picked = co_await answer.future();
  co_return picked;
}

}  // namespace corvantis
