#include "app/qt_file_dialog.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(picked.get(), (state::PickedFile{"servo.sfw", QFileInfo(path).filePath().toStdString()}));
}

TEST_F(QtFileDialogTest, ACancelledOrDestroyedDialogAnswersNoChoice) {
  auto cancelled = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  dialog.openDialog()->reject();
  loop.runUntilIdle();
  ASSERT_TRUE(cancelled.isCompleted());
  EXPECT_EQ(cancelled.get(), std::nullopt);

  auto gone = async::startFuture(dialog.pickFirmwareFile("Please choose a .sfw firmware file"));
  delete dialog.openDialog();
  loop.runUntilIdle();
  ASSERT_TRUE(gone.isCompleted());
  EXPECT_EQ(gone.get(), std::nullopt);
}

}  // namespace
}  // namespace corvantis
