/*
 * Checks the Qt firmware file picker. `pickFirmwareFile` opens a modal dialog over the parent
 * window, and its future resolves through the event loop with the chosen file's name and path. It
 * resolves with no choice if the dialog is cancelled or destroyed, or if another pick is already
 * open. `detail::startFolder` chooses where the dialog opens.
 */
#include "app/qt_file_dialog.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <chrono>

#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"

namespace corvantis {
namespace {

struct QtFileDialogTest : ::testing::Test {
  QtFileDialogTest() {
    loop.advanceClock(std::chrono::hours(1000));
    window.resize(800, 600);
    // The window is shown and set as the dialog's parent before any pick is started.
    window.show();
    dialog.setParentWindow(&window);
  }
  async::ManualLoop loop;
  QWidget window;
  QtFileDialog dialog;
};

TEST_F(QtFileDialogTest, AnAcceptedChoiceAnswersWithItsNameAndPath) {
  QTemporaryDir dir;
  const QString path = dir.filePath("servo.sfw");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  auto picked = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  // The dialog exists as soon as the pick starts, before the loop has run.
  QFileDialog* open = dialog.openDialog();
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isModal());
  EXPECT_EQ(open->windowTitle(), "Please choose a .sfw firmware file");
  EXPECT_TRUE(open->isVisible());
  // A second pick while the first is open answers "no choice" at once.
  auto second = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  loop.runUntilIdle();
  ASSERT_TRUE(second.isCompleted());
  EXPECT_EQ(second.get(), std::nullopt);

  open->selectFile(path);
  static_cast<QDialog*>(open)->accept();
  EXPECT_FALSE(picked.isCompleted());  // resumed as a microtask, never inline
  loop.runUntilIdle();
  ASSERT_TRUE(picked.isCompleted());
  // The name is the bare file name, and the path is `QFileInfo`'s form of the full path.
  EXPECT_EQ(picked.get(), (state::PickedFile{"servo.sfw", QFileInfo(path).filePath().toStdString()}));
}

TEST_F(QtFileDialogTest, ACancelledOrDestroyedDialogAnswersNoChoice) {
  auto cancelled = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  dialog.openDialog()->reject();
  loop.runUntilIdle();
  ASSERT_TRUE(cancelled.isCompleted());
  EXPECT_EQ(cancelled.get(), std::nullopt);

  auto gone = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  // Destroying the dialog outright must still complete the pick.
  delete dialog.openDialog();
  loop.runUntilIdle();
  ASSERT_TRUE(gone.isCompleted());
  EXPECT_EQ(gone.get(), std::nullopt);
}

TEST(StartFolder, LastPickThenRememberedUnlessAvoidedThenTheFirstFallbackThatExists) {
  QTemporaryDir root;
  const QString picked = root.filePath("picked"), remembered = root.filePath("remembered"),
                program = root.filePath("program"), downloads = root.filePath("Downloads"),
                documents = root.filePath("Documents"), gone = root.filePath("gone");
  for (const QString& folder : {picked, remembered, program, documents}) ASSERT_TRUE(QDir().mkpath(folder));
  const QStringList avoid{program}, fallbacks{downloads, documents};
  using detail::startFolder;
  // Order: a folder that still exists from the last pick wins first. Next comes the remembered
  // folder, unless it is missing or is an avoided folder. After that comes the first fallback that
  // exists, and the empty string if none does.
  EXPECT_EQ(startFolder(picked, remembered, avoid, fallbacks), picked);
  EXPECT_EQ(startFolder(gone, remembered, avoid, fallbacks), remembered);
  EXPECT_EQ(startFolder("", remembered, avoid, fallbacks), remembered);
  // The program's folder, however it is spelt, and a folder that went: Downloads is missing, so Documents.
  EXPECT_EQ(startFolder("", program, avoid, fallbacks), documents);
  // "program/." names the same folder as "program", so the avoided folder is still recognised.
  EXPECT_EQ(startFolder("", program + "/.", avoid, fallbacks), documents);
  EXPECT_EQ(startFolder("", gone, avoid, fallbacks), documents);
  ASSERT_TRUE(QDir().mkpath(downloads));
  EXPECT_EQ(startFolder("", program, avoid, fallbacks), downloads);
  // With nothing remembered and no existing fallback, the result is empty.
  EXPECT_EQ(startFolder("", "", avoid, {gone}), "");
}

// Started in its own folder, as the Windows program is, the dialog opens elsewhere; once a file was
// picked, in that file's folder. What the toolkit itself remembers is the program's folder, as it is on
// Windows, where its own dialog remembers nothing.
TEST_F(QtFileDialogTest, TheDialogOpensWhereAFileWasLastPickedAndNeverInTheProgramsFolder) {
  QTemporaryDir program, firmware;
  // Restores the working directory when the test ends, since the test changes it.
  struct BackHome {
    QString folder = QDir::currentPath();
    ~BackHome() { QDir::setCurrent(folder); }
  } backHome;
  ASSERT_TRUE(QDir::setCurrent(program.path()));
  // A throwaway dialog sets the toolkit's remembered folder to the program's folder. The picker
  // must still open somewhere else.
  const auto rememberProgramFolder = [&] { QFileDialog().setDirectory(program.path()); };
  // The paths are canonicalised so that symlinked temporary folders compare equal.
  const auto canonical = [](const QString& folder) { return QDir(folder).canonicalPath().toStdString(); };
  const auto opensIn = [&] { return canonical(dialog.openDialog()->directory().absolutePath()); };
  rememberProgramFolder();
  auto first = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  ASSERT_NE(dialog.openDialog(), nullptr);
  EXPECT_NE(opensIn(), canonical(program.path()));
  EXPECT_NE(opensIn(), canonical(QCoreApplication::applicationDirPath()));
  const QString path = firmware.filePath("servo.sfw");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  dialog.openDialog()->selectFile(path);
  static_cast<QDialog*>(dialog.openDialog())->accept();
  loop.runUntilIdle();
  ASSERT_TRUE(first.isCompleted());
  ASSERT_TRUE(first.get());
  // The finished dialog is deleted later, so delivering the deferred deletes is what clears
  // `openDialog()`.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed dialog goes
  ASSERT_EQ(dialog.openDialog(), nullptr);

  rememberProgramFolder();
  auto second = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  ASSERT_NE(dialog.openDialog(), nullptr);
  // Although the toolkit again remembers the program's folder, the dialog opens in the folder of
  // the last picked file.
  EXPECT_EQ(opensIn(), canonical(firmware.path()));
  dialog.openDialog()->reject();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace corvantis
