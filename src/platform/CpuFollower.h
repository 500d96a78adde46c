// A real-time thread that keeps to the CPU of the thread that wakes it.
#pragma once
#include <atomic>
#include <bitset>
#include <cstdint>

namespace quor {

// Keeps a real-time thread that a real-time thread wakes (the audio thread
// handing work to a helper) on the waker's CPU. A wake-up on another CPU
// waits for that CPU: an interrupt, its way out of an idle state (on a
// virtual machine the host must run the halted CPU again), or, on a kernel
// that does not preempt, the end of another program's system call there.
// On the waker's own CPU the woken thread runs as soon as the waker sleeps.
// A thread on normal scheduling does not follow (it would queue behind
// that CPU's other work), nor onto a CPU outside the set it started with.
class TCpuFollower {
 public:
  // On the following thread, once its priority is set.
  void Start();
  // On the waking thread: notes its CPU (a read of the thread's restartable-
  // sequence area, no system call, so the audio thread may call it).
  void Note() noexcept;
  // On the following thread after it woke: moves onto the noted CPU when
  // that changed.
  void Follow();
  // The CPU the thread keeps to, or -1 when it runs on its whole set.
  int32_t Cpu() const noexcept { return at_; }
  bool Enabled() const noexcept { return enabled_; }

 private:
  static constexpr int32_t kMaxCpus = 1024;
  std::atomic<int32_t> noted_{-1};
  int32_t at_ = -1;
  bool enabled_ = false;
  std::bitset<kMaxCpus> allowed_;
};

}  // namespace quor
