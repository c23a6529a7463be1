#include "app/views/qt_translation.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include "app/views/app_root.hpp"
#include "app/views/parameter_view.hpp"
#include "tests/support/ui_test_kit.hpp"

namespace corvantis::views {
namespace {

using namespace corvantis::testing;

// Debian's, as installed (a copy also lies beside the Windows build's test program).
const QString kCatalogue = QStringLiteral(CORVANTIS_QT_CATALOGUE);

// The first entry of the menu a right click on `edit` opens, as Qt makes it.
QString firstMenuEntry(QLineEdit* edit) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, edit->rect().center(), edit->mapToGlobal(edit->rect().center()));
  QApplication::sendEvent(edit, &event);
  QApplication::processEvents();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu || menu->actions().isEmpty()) return "no menu";
  const QString text = menu->actions().front()->text();
  menu->close();
  QApplication::processEvents();
  return text;
}

TEST(QtTranslationWindow, ATextFieldsMenuFollowsTheLanguageSetting) {
  ASSERT_TRUE(QFile::exists(kCatalogue)) << "qt6-translations-l10n is not installed";
  UiTestKit kit;
  kit.store->setCurrentView("parameter-config");
  kit.settle();
  auto* edit = kit.root->findChild<QLineEdit*>("parameter-stepper-edit");
  ASSERT_NE(edit, nullptr);
  for (const char* locale : {"zh-CN", "en-US", "zh-CN"}) {
    kit.setLocale(locale);
    kit.settle();
    const QString entry = firstMenuEntry(edit);
    // Qt's catalogue writes the text field's Undo with 消 (its undo stack's with 销).
    if (std::string(locale) == "zh-CN") EXPECT_TRUE(entry.startsWith(QString::fromUtf8("撤消(&U)"))) << entry.toStdString();
    else EXPECT_TRUE(entry.startsWith("&Undo")) << entry.toStdString();
  }
  // The window gone, Qt's English again.
  kit.root.reset();
  QLineEdit alone;
  alone.show();
  EXPECT_TRUE(firstMenuEntry(&alone).startsWith("&Undo"));
}

TEST(QtTranslation, TheFirstFolderHoldingAReadableCatalogueWins) {
  QTemporaryDir bundle, broken, empty;
  ASSERT_TRUE(QFile::copy(kCatalogue, bundle.filePath("qtbase_zh_CN.qm")));
  QFile junk(broken.filePath("qtbase_zh_CN.qm"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a catalogue");
  junk.close();

  QtTranslation fromBundle({empty.path(), broken.path(), bundle.path()});
  EXPECT_TRUE(fromBundle.setLocale("zh-CN"));
  EXPECT_EQ(fromBundle.loadedFile(), bundle.filePath("qtbase_zh_CN.qm"));
  EXPECT_EQ(QApplication::translate("QLineEdit", "&Undo"), QString::fromUtf8("撤消(&U)"));
  EXPECT_EQ(QApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("查找范围："));
  // Any other language, even one Qt has a catalogue for, leaves Qt's English.
  for (const char* other : {"en-US", "zh-TW", "", "zh-CN\n"}) {
    EXPECT_FALSE(fromBundle.setLocale(other)) << other;
    EXPECT_EQ(fromBundle.loadedFile(), "");
    EXPECT_EQ(QApplication::translate("QLineEdit", "&Undo"), "&Undo");
  }

  QtTranslation nowhere({empty.path(), broken.path(), "/nonexistent/folder"});
  EXPECT_FALSE(nowhere.setLocale("zh-CN"));
  EXPECT_EQ(QApplication::translate("QLineEdit", "&Undo"), "&Undo");
}

TEST(QtTranslation, TheBundlesFolderComesBeforeQtsOwn) {
  const QStringList folders = QtTranslation::defaultFolders();
  ASSERT_EQ(folders.size(), 2);
  EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath() + "/translations");
  EXPECT_EQ(folders[1], QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace
}  // namespace corvantis::views
