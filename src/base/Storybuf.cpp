#include "base/Storybuf.h"

namespace quor {

void TStorybuf::Reset() {
  for (uint64_t i = 0; i < kSlots; ++i) ring_[i].Sequence.store(i, std::memory_order_relaxed);
  writePos_.store(0, std::memory_order_relaxed);
  readPos_.store(0, std::memory_order_release);
}

bool TStorybuf::PutEntry(const TStoryEntry& Entry) {
  uint64_t pos = writePos_.load(std::memory_order_relaxed);
  for (;;) {
    TSlot& slot = ring_[pos % kSlots];
    const uint64_t seq = slot.Sequence.load(std::memory_order_acquire);
    const int64_t diff = static_cast<int64_t>(seq - pos);
    if (diff == 0) {
      if (writePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.Entry = Entry;
        slot.Sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // the slot still holds an entry a round behind: full
    } else {
      pos = writePos_.load(std::memory_order_relaxed);
    }
  }
}

bool TStorybuf::Get(TStoryEntry& Entry) {
  uint64_t pos = readPos_.load(std::memory_order_relaxed);
  for (;;) {
    TSlot& slot = ring_[pos % kSlots];
    const uint64_t seq = slot.Sequence.load(std::memory_order_acquire);
    const int64_t diff = static_cast<int64_t>(seq - (pos + 1));
    if (diff == 0) {
      if (readPos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        Entry = slot.Entry;
        slot.Sequence.store(pos + kSlots, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // not written yet: empty
    } else {
      pos = readPos_.load(std::memory_order_relaxed);
    }
  }
}

bool TStorybuf::Empty() const {
  const uint64_t pos = readPos_.load(std::memory_order_acquire);
  return ring_[pos % kSlots].Sequence.load(std::memory_order_acquire) != pos + 1;
}

}  // namespace quor
