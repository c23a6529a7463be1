#pragma once
// The toasts over the whole window: a column of cards at the top centre, oldest first. It lets every
// pointer event through to what lies below. A card follows its toast: only a toast that was not
// shown before plays the entry animation.

#include <QWidget>
#include <memory>
#include <vector>

#include "app/state/observable.hpp"
#include "app/state/toast.hpp"
#include "app/widgets/animated_value.hpp"

namespace corvantis::state {
class AppStore;
}

namespace corvantis::views {

class ToastCard final : public QWidget {
 public:
  ToastCard(std::shared_ptr<const state::Toast> toast, bool animate, QWidget* parent);
  const std::shared_ptr<const state::Toast>& toast() const { return _toast; }
  // Width for a window `windowWidth` wide; the height follows the wrapped text.
  QSize sizeFor(int windowWidth) const;
  double entry() const { return _entry.value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _textHeight(double textWidth) const;

  std::shared_ptr<const state::Toast> _toast;
  widgets::AnimatedValue _entry;
};

class ToastOverlay final : public QWidget {
 public:
  ToastOverlay(state::AppStore& store, QWidget* parent);
  std::vector<ToastCard*> cards() const { return _cards; }
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _rebuild(const state::ToastSnapshot& toasts);

  std::vector<ToastCard*> _cards;
  state::Subscription _subscription;
};

}  // namespace corvantis::views
