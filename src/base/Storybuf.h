// TStorybuf carries small parameter changes from the player thread (and
// any other sender) to the mixer window: a bounded ring of fixed entries
// that neither side locks or waits on. Each slot carries a sequence number
// telling whether it is free for the next writer or filled for the next
// reader; a writer or reader claims its position with one compare-exchange.
// A full ring refuses new entries rather than blocking.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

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

  // Empties the ring: only while no other thread uses it.
  void Reset();
  bool Put(uint16_t Target, int16_t Param, int32_t Value) { return PutEntry(TStoryEntry{Target, Param, Value}); }
  // Appends the entry; false (entry dropped) when the ring is full.
  bool PutEntry(const TStoryEntry& Entry);
  // Takes the oldest entry; false, Entry untouched, when the ring is empty.
  bool Get(TStoryEntry& Entry);
  bool Empty() const;

 private:
  static constexpr uint64_t kSlots = kRingSize - 1;
  // A slot to a cache line: the reader's release of one slot and the
  // writer's fill of the next do not contend for the same line.
  struct alignas(64) TSlot {
    std::atomic<uint64_t> Sequence{0};
    TStoryEntry Entry;
  };
  std::array<TSlot, kSlots> ring_;
  // Positions only grow; a slot is position mod kSlots.
  alignas(64) std::atomic<uint64_t> writePos_{0};
  alignas(64) std::atomic<uint64_t> readPos_{0};
};

}  // namespace quor
