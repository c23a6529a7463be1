#pragma once
// The application root: the one store, created first and disposed last, and the window over it.

#include <memory>

class QWidget;

namespace corvantis {

namespace state {
class AppStore;
}
namespace views {
class AppRoot;
}
class QtFileDialog;

class CorvantisApp {
 public:
  // On the Qt main thread with the loop bound there; the window is made but not shown.
  CorvantisApp();
  ~CorvantisApp();
  CorvantisApp(const CorvantisApp&) = delete;
  CorvantisApp& operator=(const CorvantisApp&) = delete;

  QWidget& window();

 private:
  // First made, last gone: the store's pick may wait on it until disposal.
  std::unique_ptr<QtFileDialog> _fileDialog;
  std::unique_ptr<state::AppStore> _store;
  std::unique_ptr<views::AppRoot> _root;
};

}  // namespace corvantis
