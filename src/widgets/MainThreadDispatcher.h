// The engine's main-thread dispatcher over the Qt event loop: work posted
// from any thread runs on the main thread, in the order posted. Work still
// queued when the dispatcher goes away is dropped unrun.
#pragma once
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/QuorPlayer.h"

namespace quor {

class TQtMainThreadDispatcher : public IMainThreadDispatcher {
 public:
  // Made on the main thread, while the application runs.
  TQtMainThreadDispatcher();
  ~TQtMainThreadDispatcher() override;
  TQtMainThreadDispatcher(const TQtMainThreadDispatcher&) = delete;
  TQtMainThreadDispatcher& operator=(const TQtMainThreadDispatcher&) = delete;

  void Post(std::function<void()> work) override;
  bool IsMainThread() const override;

 private:
  class TQueue;
  std::mutex m_;
  std::unique_ptr<TQueue> queue_;  // none once going away
  std::deque<std::function<void()>> pending_;  // oldest first, under m_
};

}  // namespace quor
