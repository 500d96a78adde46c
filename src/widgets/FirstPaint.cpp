/*
 * Hangs a one-shot helper on a widget that starts the work from its first paint event or from a
 * fallback timer, whichever comes first.
 */
#include "widgets/FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace quor {

namespace {

// Owned by the watched widget; goes once the work ran.
class TAfterFirstPaint final : public QObject {
 public:
  TAfterFirstPaint(QWidget* watched, std::function<void()> work, int fallbackMs)
      : QObject(watched), work_(std::move(work)) {
    watched->installEventFilter(this);
    QTimer::singleShot(fallbackMs, this, [this] { Run(); });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { Run(); });
    return false;
  }

 private:
  void Run() {
    // Several paints and the fallback timer can each queue a Run; an empty work_ marks that the
    // work has already started.
    if (!work_) return;
    parent()->removeEventFilter(this);
    // The work is moved to a local because it may delete the watched widget, and this object with
    // it.
    const std::function<void()> work = std::move(work_);
    work_ = nullptr;
    deleteLater();
    work();
  }
  std::function<void()> work_;
};

}  // namespace

void RunAfterFirstPaint(QWidget* watched, std::function<void()> work, int fallbackMs) {
  new TAfterFirstPaint(watched, std::move(work), fallbackMs);
}

}  // namespace quor
