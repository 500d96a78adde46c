// The receiver of a window's program messages (0x5FF5...0x5FFE): any thread
// may post; the message travels as a Qt event to the window and its handler
// runs there, on the main thread. It registers itself for its target while
// it lives; messages still on the way when it goes are dropped.
#pragma once
#include <QObject>

#include <functional>
#include <memory>

#include "platform/AppMessages.h"

namespace quor {

class TQueuedMessageReceiver : public IAppMessageReceiver {
 public:
  using THandler = std::function<void(const TAppMessage&)>;

  // Made and destroyed on the main thread; the handler runs only while
  // window lives.
  TQueuedMessageReceiver(TAppTarget target, QObject* window, THandler handler);
  ~TQueuedMessageReceiver() override;
  TQueuedMessageReceiver(const TQueuedMessageReceiver&) = delete;
  TQueuedMessageReceiver& operator=(const TQueuedMessageReceiver&) = delete;

  void Receive(const TAppMessage& message) override;

 private:
  class TSink;
  TAppTarget target_;
  std::unique_ptr<TSink> sink_;
};

}  // namespace quor
