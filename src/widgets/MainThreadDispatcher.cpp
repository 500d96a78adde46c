#include "widgets/MainThreadDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "widgets/EventGuard.h"

namespace quor {

namespace {

const QEvent::Type kWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TWorkEvent : public QEvent {
 public:
  explicit TWorkEvent(std::function<void()> w) : QEvent(kWorkEvent), Work(std::move(w)) {}
  std::function<void()> Work;
};

}  // namespace

// Lives on the main thread; posted work waits in its event queue, which Qt
// empties unrun when it is deleted.
class TQtMainThreadDispatcher::TQueue : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kWorkEvent) {
      auto& work = static_cast<TWorkEvent*>(e)->Work;
      if (work) RunGuarded(work);
      return true;
    }
    return QObject::event(e);
  }
};

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : queue_(std::make_unique<TQueue>()) {}

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() {
  std::unique_ptr<TQueue> q;
  {
    std::lock_guard<std::mutex> g(m_);
    q = std::move(queue_);
  }
  q.reset();
}

void TQtMainThreadDispatcher::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> g(m_);
  if (queue_) QCoreApplication::postEvent(queue_.get(), new TWorkEvent(std::move(work)));
}

bool TQtMainThreadDispatcher::IsMainThread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace quor
