#include "widgets/QueuedMessageReceiver.h"

#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <mutex>

#include "widgets/EventGuard.h"

namespace quor {

// Lives on the main thread. The messages wait in its own list, handed over
// under its lock; each post asks Qt for one queued call, which takes the
// oldest (Qt makes the call itself: nothing of the posting thread reaches
// the main thread but through the lock).
class TQueuedMessageReceiver::TSink : public QObject {
  Q_OBJECT
 public:
  TSink(QObject* window, THandler handler) : window_(window), handler_(std::move(handler)) {}
  // Any thread.
  void Post(const TAppMessage& message) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(message);
    QMetaObject::invokeMethod(this, "TakeOldest", Qt::QueuedConnection);
  }
  Q_INVOKABLE void TakeOldest() {
    TAppMessage message{};
    {
      std::lock_guard<std::mutex> g(lock_);
      if (pending_.empty()) return;
      message = pending_.front();
      pending_.pop_front();
    }
    if (window_ && handler_) RunGuarded([&] { handler_(message); });
  }

 private:
  QPointer<QObject> window_;
  THandler handler_;
  std::mutex lock_;
  std::deque<TAppMessage> pending_;  // oldest first
};

TQueuedMessageReceiver::TQueuedMessageReceiver(TAppTarget target, QObject* window, THandler handler)
    : target_(target), sink_(std::make_unique<TSink>(window, std::move(handler))) {
  RegisterMessageReceiver(target_, this);
}

TQueuedMessageReceiver::~TQueuedMessageReceiver() {
  // After this no post reaches Receive (posting holds the registry's lock);
  // deleting the sink drops what is still queued.
  RemoveMessageReceiver(target_, this);
}

void TQueuedMessageReceiver::Receive(const TAppMessage& message) {
  sink_->Post(message);
}

}  // namespace quor

#include "QueuedMessageReceiver.moc"
