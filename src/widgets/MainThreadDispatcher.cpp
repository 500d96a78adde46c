#include "widgets/MainThreadDispatcher.h"

#include <QCoreApplication>
#include <QThread>

#include "widgets/EventGuard.h"

namespace quor {

// Lives on the main thread. Posted work waits in the dispatcher's own list,
// handed over under its lock; each post asks Qt for one queued call, which
// runs the oldest. Qt drops the calls unrun when the queue is deleted, and
// the list goes with the dispatcher. Qt makes the queued call itself: no
// object of the posting thread reaches the main thread but through the lock.
class TQtMainThreadDispatcher::TQueue : public QObject {
  Q_OBJECT
 public:
  explicit TQueue(TQtMainThreadDispatcher& owner) : owner_(owner) {}
  Q_INVOKABLE void RunOldest() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> g(owner_.m_);
      if (owner_.pending_.empty()) return;
      work = std::move(owner_.pending_.front());
      owner_.pending_.pop_front();
    }
    if (work) RunGuarded(work);
  }

 private:
  TQtMainThreadDispatcher& owner_;
};

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : queue_(std::make_unique<TQueue>(*this)) {}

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
  if (!queue_) return;
  pending_.push_back(std::move(work));
  QMetaObject::invokeMethod(queue_.get(), "RunOldest", Qt::QueuedConnection);
}

bool TQtMainThreadDispatcher::IsMainThread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace quor

#include "MainThreadDispatcher.moc"
