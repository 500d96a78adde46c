// A thread that takes the song's playback lock, as the player does, again
// and again while armed, and keeps the longest wait for it: the longest
// time an edit run meanwhile held the lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "song/Museq.h"

namespace quor::bench {

class TLockProbe {
 public:
  explicit TLockProbe(Museq_A& song) : song_(song), thread_([this] { Run(); }) {}
  ~TLockProbe() {
    quit_.store(true);
    thread_.join();
  }
  TLockProbe(const TLockProbe&) = delete;
  TLockProbe& operator=(const TLockProbe&) = delete;

  void Arm() {
    worstNs_.store(0);
    const int64_t round = rounds_.load();
    armed_.store(true);
    while (rounds_.load() < round + 2) std::this_thread::yield();
  }
  // The longest wait since Arm, in ms; one more round is waited for, so a
  // wait under way when the edit ends is counted.
  double Disarm() {
    const int64_t round = rounds_.load();
    while (rounds_.load() < round + 2) std::this_thread::yield();
    armed_.store(false);
    return static_cast<double>(worstNs_.load()) / 1e6;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Run() {
    while (!quit_.load()) {
      if (!armed_.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        rounds_.fetch_add(1);
        continue;
      }
      const auto t0 = Clock::now();
      song_.LockPlayback();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      song_.UnlockPlayback();
      if (ns > worstNs_.load()) worstNs_.store(ns);
      rounds_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  Museq_A& song_;
  std::atomic<bool> quit_{false}, armed_{false};
  std::atomic<int64_t> worstNs_{0}, rounds_{0};
  std::thread thread_;
};

}  // namespace quor::bench
