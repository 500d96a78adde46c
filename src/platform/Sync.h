// Thread synchronisation in place of the system's critical sections and
// event objects: a re-entrant lock with RAII guards, manual- and auto-reset
// events, a wait on several events with a time-out, a wake-up that a
// real-time thread may set, and thread priorities.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace quor {

// A debug check of the real-time path: while a thread is marked as the
// audio thread, every lock it takes through these classes (and every pool
// operation that may block or allocate) is counted, so tests can show the
// audio path takes none.
void MarkAudioThread(bool on);
bool IsMarkedAudioThread();
uint64_t AudioThreadLocksTaken();
void NoteBlockingCall();  // counts when the calling thread is marked

// Re-entrant lock (the same thread may enter several times).
class TCriticalSection {
 public:
  void Enter() {
    NoteBlockingCall();
    waiting_.fetch_add(1, std::memory_order_relaxed);
    m_.lock();
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  void Leave() { m_.unlock(); }
  bool TryEnter() {
    NoteBlockingCall();
    return m_.try_lock();
  }
  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return TryEnter(); }
  // For a long job that leaves the lock between its steps: a thread that
  // waits is woken at the release, but the releasing thread would most
  // often take the lock again before the woken one runs. Called between
  // steps, with the lock left, this returns once the threads waiting have
  // entered, or after MaxWaitUs.
  void LetWaitersIn(int64_t MaxWaitUs = 2000);
  bool HasWaiters() const { return waiting_.load(std::memory_order_relaxed) > 0; }

 private:
  std::recursive_mutex m_;
  std::atomic<int32_t> waiting_{0};
};

// Holds a TCriticalSection for its lifetime.
class TLockGuard {
 public:
  explicit TLockGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~TLockGuard() { cs_.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TCriticalSection& cs_;
};

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;

// An event object. A manual-reset event stays set until Reset; an auto-reset
// event releases one waiter and resets itself.
class TEvent {
 public:
  explicit TEvent(bool manualReset = false, bool initiallySet = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within the time-out (milliseconds).
  bool Wait(uint32_t timeoutMs = kWaitInfinite);

 private:
  friend int WaitForEvents(std::span<TEvent* const>, uint32_t);
  struct Waiter;
  bool TryConsumeLocked();

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
  std::vector<Waiter*> waiters_;  // threads waiting on several events at once
};

// Waits until one of the events is set; answers the index of the first set
// event in the given order (an auto-reset event is consumed), or
// kWaitTimeout when the time-out (milliseconds) passed first.
int WaitForEvents(std::span<TEvent* const> events, uint32_t timeoutMs);
inline int WaitForEvents(std::initializer_list<TEvent*> events, uint32_t timeoutMs) {
  return WaitForEvents(std::span<TEvent* const>(events.begin(), events.size()), timeoutMs);
}

// A wake-up for a waiting thread that a real-time thread (the audio
// callback) may set: Set is an atomic store and a non-blocking eventfd
// write, never a lock or an allocation. The waiter polls Fd (or calls
// Wait) and then Clear()s before looking at what was handed over, so a Set
// after the Clear is never lost.
class TWakeup {
 public:
  TWakeup();
  ~TWakeup();
  TWakeup(const TWakeup&) = delete;
  TWakeup& operator=(const TWakeup&) = delete;

  void Set() noexcept;
  // True when set since the last Clear; does not clear.
  bool IsSet() const noexcept;
  // Clears the wake-up; answers whether it was set.
  bool Clear() noexcept;
  // Waits until set (does not clear); true when set within the time-out.
  bool Wait(uint32_t timeoutMs = kWaitInfinite) const;
  // Readable while set, for an event loop's socket notifier.
  int Fd() const noexcept { return fd_; }

 private:
  std::atomic<bool> set_{false};
  int fd_ = -1;
};

// Thread priorities: one step below normal (nice +1), normal, one step
// above normal and time-critical for audio threads. The raised steps use
// real-time scheduling (SCHED_RR, SCHED_FIFO) when the system allows it,
// else the lowest nice value below 0 it allows (down to -5 and -10), and
// leave the thread as it is when it allows neither.
enum class TThreadPriority : int32_t { Lower = -1, Normal = 0, Higher = 1, TimeCritical = 2 };

// Sets the calling thread's priority; answers whether the system granted it
// (for the raised steps: real-time scheduling or a nice value below 0).
bool SetCurrentThreadPriority(TThreadPriority priority);

}  // namespace quor
