#include "app/qt_file_dialog.hpp"

#include <QFileInfo>

namespace corvantis {

QtFileDialog::~QtFileDialog() {
  if (_dialog) delete _dialog.data();
}

async::Task<std::optional<state::PickedFile>> QtFileDialog::pickFirmwareFile(std::string title) {
  async::Completer<std::optional<state::PickedFile>> answer;
  // One dialog at a time: a second pick while one is open answers at once.
  if (_dialog) co_return std::nullopt;
  auto* dialog = new QFileDialog(_window);
  dialog->setObjectName("firmware-file-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("*.sfw"));
#ifndef _WIN32
  dialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
    if (answer.isCompleted()) return;
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) {
      answer.complete(std::nullopt);
      return;
    }
    const QFileInfo file(files.front());
    answer.complete(state::PickedFile{file.fileName().toStdString(), file.filePath().toStdString()});
  });
  QObject::connect(dialog, &QObject::destroyed, [answer] {
    if (!answer.isCompleted()) answer.complete(std::nullopt);
  });
  _dialog = dialog;
  dialog->open();
  auto picked = co_await answer.future();
  co_return picked;
}

}  // namespace corvantis
