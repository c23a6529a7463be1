#pragma once
// Qt's own texts (the file dialog's labels, a text field's context menu) in the chosen language. Qt's
// catalogue comes from the bundle's translations/ folder beside the program (Windows), else from Qt's
// own translations folder (Linux, the distribution's package).

#include <QString>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <string>

namespace corvantis::views {

class QtTranslation {
 public:
  explicit QtTranslation(QStringList folders = defaultFolders());
  ~QtTranslation();
  QtTranslation(const QtTranslation&) = delete;
  QtTranslation& operator=(const QtTranslation&) = delete;

  // "zh-CN" installs Qt's Chinese catalogue; any other language, or a catalogue missing or unreadable,
  // leaves Qt's English. Returns whether a catalogue is installed.
  bool setLocale(const std::string& locale);
  // The file installed, "" for none.
  QString loadedFile() const { return _file; }

  static QStringList defaultFolders();

 private:
  void _remove();

  QStringList _folders;
  std::unique_ptr<QTranslator> _translator;
  QString _file;
};

}  // namespace corvantis::views
