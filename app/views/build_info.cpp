// The build's own time, and the name of the system the program runs on, for the settings page.
#include <QDate>
#include <QSysInfo>
#include <QTime>

#include "app/views/system_settings_view.hpp"

namespace corvantis::views {

QString buildTimeText() {
  // __DATE__ is "Mmm dd yyyy" (day padded with a space), __TIME__ "hh:mm:ss": when this file was compiled.
  const QDate date = QDate::fromString(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
  const QTime time = QTime::fromString(QString::fromLatin1(__TIME__), QStringLiteral("hh:mm:ss"));
  return date.toString(QStringLiteral("yyyy-MM-dd")) + ' ' + time.toString(QStringLiteral("hh:mm:ss"));
}

QString operatingSystemText() {
  // Windows by its major version ("Windows 11" from the build number), other systems by their own
  // name (a Linux distribution's pretty name).
  if (QSysInfo::productType() == QLatin1String("windows"))
    return QStringLiteral("Windows ") + QSysInfo::productVersion().section(' ', 0, 0);
  return QSysInfo::prettyProductName();
}

}  // namespace corvantis::views
