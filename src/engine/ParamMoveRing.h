// Parameter changes hosted plug-ins report, on their way to the input
// capture. Plug-ins report from the audio thread (automation they generate
// while processing) and from their editors on the main thread, so the ring
// takes several writers; writing never allocates, locks or waits, and a full
// ring drops the change. The capture, which allocates, drains it elsewhere.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor {

struct TParamMove {
  void* Target = nullptr;  // the plug-in that reported
  int32_t Index = 0;
  float Value = 0.0f;
  int64_t Time = 0;  // the graph's reference time when it was reported
};

class TParamMoveRing {
 public:
  static constexpr uint32_t kSize = 1024;  // a power of two

  TParamMoveRing() {
    for (uint32_t i = 0; i < kSize; ++i) slots_[i].Sequence.store(i, std::memory_order_relaxed);
  }
  TParamMoveRing(const TParamMoveRing&) = delete;
  TParamMoveRing& operator=(const TParamMoveRing&) = delete;

  // Any thread. False, counting a drop, when the ring is full.
  bool Push(const TParamMove& move) {
    uint64_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      TSlot& slot = slots_[pos & (kSize - 1)];
      const uint64_t seq = slot.Sequence.load(std::memory_order_acquire);
      const int64_t diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          slot.Move = move;
          slot.Sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  // The oldest change; false when there is none. One reader at a time.
  bool Pop(TParamMove& move) {
    const uint64_t pos = tail_.load(std::memory_order_relaxed);
    TSlot& slot = slots_[pos & (kSize - 1)];
    const uint64_t seq = slot.Sequence.load(std::memory_order_acquire);
    if (seq != pos + 1) return false;  // empty, or the writer is still filling it
    move = slot.Move;
    slot.Sequence.store(pos + kSize, std::memory_order_release);
    tail_.store(pos + 1, std::memory_order_relaxed);
    return true;
  }

  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct TSlot {
    std::atomic<uint64_t> Sequence{0};
    TParamMove Move;
  };
  TSlot slots_[kSize];
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace quor
