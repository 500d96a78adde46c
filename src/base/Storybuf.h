// TStorybuf carries small parameter changes from the player thread to the
// mixer window: a bounded ring of fixed entries behind one lock. A full
// ring refuses new entries rather than blocking.
#pragma once
#include <array>
#include <cstdint>

#include "platform/Sync.h"

namespace quor {

struct TStoryEntry {
  uint16_t Target = 0;  // index of the mixer element
  int16_t Param = 0;    // which value
  int32_t Value = 0;
};

class TStorybuf {
 public:
  static constexpr int32_t kRingSize = 1000;  // holds at most 999 entries

  TStorybuf() { Reset(); }

  // Empties the ring without taking the lock: only while no other thread
  // uses it.
  void Reset() { readIndex_ = writeIndex_ = 0; }
  bool Put(uint16_t Target, int16_t Param, int32_t Value) { return PutEntry(TStoryEntry{Target, Param, Value}); }
  // Appends the entry; false (entry dropped) when the ring is full.
  bool PutEntry(const TStoryEntry& Entry);
  // Takes the oldest entry; false, Entry untouched, when the ring is empty.
  bool Get(TStoryEntry& Entry);
  bool Empty() const;

 private:
  mutable TCriticalSection lock_;
  std::array<TStoryEntry, kRingSize> ring_{};
  int32_t readIndex_ = 0;
  int32_t writeIndex_ = 0;
};

}  // namespace quor
