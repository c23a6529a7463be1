#pragma once
// Stands in for a page that is not built yet: an empty area named after its page id
// ("page-dashboard", ...), so that the shell, the tests and the snapshots see which page is shown.

#include <QWidget>
#include <string>

namespace corvantis::views {

class PendingPage final : public QWidget {
 public:
  explicit PendingPage(const std::string& pageId, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("page-") + QString::fromStdString(pageId));
  }
};

}  // namespace corvantis::views
