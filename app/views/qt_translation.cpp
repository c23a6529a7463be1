/*
 * Installs Qt's Chinese catalogue for the whole application from the first folder in `_folders`
 * that yields one, and keeps that translator alive while it is installed. `setLocale` begins by
 * removing any catalogue installed earlier, and the destructor removes it as well, so this object
 * never leaves more than one installed.
 */
#include "app/views/qt_translation.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace corvantis::views {

QtTranslation::QtTranslation(QStringList folders) : _folders(std::move(folders)) {}

QtTranslation::~QtTranslation() { _remove(); }

QStringList QtTranslation::defaultFolders() {
  return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool QtTranslation::setLocale(const std::string& locale) {
  _remove();
  // Only the languages the window has texts in: Qt's English is its untranslated text.
  if (locale != "zh-CN") return false;
  for (const QString& folder : _folders) {
    auto translator = std::make_unique<QTranslator>();
    // A catalogue that loads but holds no texts would translate nothing, so the next folder is
    // tried instead.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || translator->isEmpty()) continue;
    if (!QCoreApplication::installTranslator(translator.get())) continue;
    _translator = std::move(translator);
    _file = _translator->filePath();
    return true;
  }
  return false;
}

void QtTranslation::_remove() {
  if (_translator) QCoreApplication::removeTranslator(_translator.get());
  _translator.reset();
  _file.clear();
}

}  // namespace corvantis::views
