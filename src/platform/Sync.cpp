#include "platform/Sync.h"

#include <algorithm>
#include <chrono>

namespace quor {

// One thread in WaitForEvents: every event it waits on knows it and wakes it.
struct TEvent::Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  void Wake() {
    std::lock_guard<std::mutex> g(m);
    woken = true;
    cv.notify_one();
  }
};

TEvent::TEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

TEvent::~TEvent() = default;

void TEvent::Set() {
  std::lock_guard<std::mutex> g(m_);
  set_ = true;
  if (manual_) cv_.notify_all(); else cv_.notify_one();
  for (Waiter* w : waiters_) w->Wake();
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool TEvent::TryConsumeLocked() {
  if (!set_) return false;
  if (!manual_) set_ = false;
  return true;
}

bool TEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(m_);
  auto pred = [this] { return set_; };
  if (timeoutMs == kWaitInfinite) {
    cv_.wait(l, pred);
  } else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), pred)) {
    return false;
  }
  if (!manual_) set_ = false;
  return true;
}

int WaitForEvents(std::span<TEvent* const> events, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  TEvent::Waiter w;
  auto unregister = [&] {
    for (TEvent* e : events) {
      std::lock_guard<std::mutex> g(e->m_);
      auto it = std::find(e->waiters_.begin(), e->waiters_.end(), &w);
      if (it != e->waiters_.end()) e->waiters_.erase(it);
    }
  };
  for (;;) {
    int hit = -1;
    {
      std::lock_guard<std::mutex> wg(w.m);
      w.woken = false;
    }
    for (size_t i = 0; i < events.size() && hit < 0; ++i) {
      TEvent* e = events[i];
      std::lock_guard<std::mutex> g(e->m_);
      if (e->TryConsumeLocked()) {
        hit = static_cast<int>(i);
      } else if (std::find(e->waiters_.begin(), e->waiters_.end(), &w) == e->waiters_.end()) {
        e->waiters_.push_back(&w);
      }
    }
    if (hit >= 0) {
      unregister();
      return hit;
    }
    std::unique_lock<std::mutex> l(w.m);
    if (timeoutMs == kWaitInfinite) {
      w.cv.wait(l, [&] { return w.woken; });
    } else if (!w.cv.wait_until(l, deadline, [&] { return w.woken; })) {
      l.unlock();
      unregister();
      // One last look: an event set exactly at the deadline still counts.
      for (size_t i = 0; i < events.size(); ++i) {
        std::lock_guard<std::mutex> g(events[i]->m_);
        if (events[i]->TryConsumeLocked()) return static_cast<int>(i);
      }
      return kWaitTimeout;
    }
  }
}

}  // namespace quor
