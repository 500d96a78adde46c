/*
 * Counts lock use on marked threads and implements events, waits on several events, a
 * descriptor-backed wake-up and thread priorities. An event's state changes only under its own
 * mutex; a thread waiting on several events adds a stack-held Waiter to them, and Set wakes it to
 * scan them again. TWakeup instead pairs an atomic flag with an eventfd, so its setter takes no
 * mutex. Its user must call Clear before looking at the handed-over work.
 */
#include "platform/Sync.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace quor {

namespace {
thread_local bool t_audioThread = false;
std::atomic<uint64_t> g_audioLocks{0};
}  // namespace

void MarkAudioThread(bool on) { t_audioThread = on; }
bool IsMarkedAudioThread() { return t_audioThread; }
uint64_t AudioThreadLocksTaken() { return g_audioLocks.load(); }
void NoteBlockingCall() {
  if (t_audioThread) g_audioLocks.fetch_add(1, std::memory_order_relaxed);
}

// Yields until the count of threads inside Enter falls to zero or the time is up. Callers of
// TryEnter are not counted. If the caller still held the lock, no waiter could enter and the whole
// time would pass.
void TCriticalSection::LetWaitersIn(int64_t MaxWaitUs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(MaxWaitUs);
  while (waiting_.load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
}

// One thread in WaitForEvents: every event it waits on knows it and wakes it.
struct TEvent::Waiter {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m; it keeps a wake that arrives before the waiter sleeps on cv.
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
  NoteBlockingCall();
  std::lock_guard<std::mutex> g(m_);
  set_ = true;
  if (manual_) cv_.notify_all(); else cv_.notify_one();
  // Waking under m_ keeps each Waiter alive here, since its thread must take m_ to unregister. The
  // lock order is therefore event mutex first, then Waiter mutex.
  for (Waiter* w : waiters_) w->Wake();
}

void TEvent::Reset() {
  NoteBlockingCall();
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool TEvent::IsSet() const {
  NoteBlockingCall();
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

// The caller must hold m_, so that testing and resetting an auto-reset event is one step and only
// one thread gets it.
bool TEvent::TryConsumeLocked() {
  if (!set_) return false;
  if (!manual_) set_ = false;
  return true;
}

bool TEvent::Wait(uint32_t timeoutMs) {
  NoteBlockingCall();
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
      // Cleared before the scan: an event set after it was scanned leaves woken true, so the wait
      // below returns at once. Clearing after the scan would lose that wake.
      std::lock_guard<std::mutex> wg(w.m);
      w.woken = false;
    }
    // Stops at the first hit, so later events keep their state: with events 1 and 2 set, 1 is
    // returned and 2 stays set.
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
      // Released first because unregister takes event mutexes, while Set takes them in the
      // opposite order; holding both could deadlock.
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

TWakeup::TWakeup() {
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TWakeup::~TWakeup() { close(fd_); }

void TWakeup::Set() noexcept {
  // Only the first Set after a Clear writes; a full counter (EAGAIN) still
  // leaves the descriptor readable.
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool TWakeup::IsSet() const noexcept { return set_.load(std::memory_order_acquire); }

bool TWakeup::Clear() noexcept {
  uint64_t count;
  // Drained before the flag falls. In the reverse order, a Set in between could have its write
  // drained while the flag stayed true, and later Sets would then skip writing.
  [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
  return set_.exchange(false, std::memory_order_acq_rel);
}

bool TWakeup::Wait(uint32_t timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (IsSet()) return true;
    int ms = -1;
    if (timeoutMs != kWaitInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return IsSet();
      // The cast drops fractions, so one is added to avoid waking early: 2.7 ms left becomes 2,
      // and poll waits up to 3.
      ms = static_cast<int>(left.count()) + 1;
    }
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, ms);
  }
}

namespace {

// Where real-time scheduling is refused, a nice value below 0 still lets
// the thread win over the desktop's work when it wakes, as far as the
// system's nice limit allows (the lowest value allowed is taken); true when
// the thread's nice value is now below 0.
bool RaiseNice(int wanted) {
  const auto tid = static_cast<id_t>(gettid());
  // Tries the strongest value first: with wanted -5 and a limit of -2, the calls for -5, -4 and -3
  // fail and -2 is taken.
  for (int nice = wanted; nice < 0; ++nice)
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return true;
  return false;
}

}  // namespace

bool SetCurrentThreadPriority(TThreadPriority priority) {
  pthread_t self = pthread_self();
  sched_param param{};
  switch (priority) {
    case TThreadPriority::Lower:
    case TThreadPriority::Normal: {
      param.sched_priority = 0;
      // Leaves any real-time policy first, as nice values have no effect under one; SCHED_OTHER
      // requires priority 0.
      if (pthread_setschedparam(self, SCHED_OTHER, &param) != 0) return false;
      // nice applies to the calling thread alone on Linux (its thread id).
      const int nice = priority == TThreadPriority::Lower ? 1 : 0;
      return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
    }
    case TThreadPriority::Higher:
      param.sched_priority = sched_get_priority_min(SCHED_RR) + 4;
      if (pthread_setschedparam(self, SCHED_RR, &param) == 0) return true;
      return RaiseNice(-5);
    case TThreadPriority::TimeCritical:
      // Linux has a SCHED_FIFO maximum of 99, so this gives 70.
      param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
      if (pthread_setschedparam(self, SCHED_FIFO, &param) == 0) return true;
      return RaiseNice(-10);
  }
  return false;
}

}  // namespace quor
