#include "widgets/QueuedMessageReceiver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "widgets/EventGuard.h"

namespace quor {

namespace {

const QEvent::Type kAppMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TAppMessageEvent : public QEvent {
 public:
  explicit TAppMessageEvent(const TAppMessage& m) : QEvent(kAppMessageEvent), Message(m) {}
  TAppMessage Message;
};

}  // namespace

// Lives on the main thread; the events wait in its queue.
class TQueuedMessageReceiver::TSink : public QObject {
 public:
  TSink(QObject* window, THandler handler) : window_(window), handler_(std::move(handler)) {}
  bool event(QEvent* e) override {
    if (e->type() == kAppMessageEvent) {
      if (window_ && handler_) RunGuarded([&] { handler_(static_cast<TAppMessageEvent*>(e)->Message); });
      return true;
    }
    return QObject::event(e);
  }

 private:
  QPointer<QObject> window_;
  THandler handler_;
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
  QCoreApplication::postEvent(sink_.get(), new TAppMessageEvent(message));
}

}  // namespace quor
