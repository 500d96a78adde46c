// TStorybuf carries small parameter changes from the player thread (and
// any other sender) to the mixer window. Each sending thread gets a lane of
// its own on its first put, a bounded ring with one writer and one reader,
// so a put is a few plain stores and never waits for a cache line another
// sender or the reader holds; the one reader takes from the lanes in turn.
// A sender's entries arrive in the order it put them. A full lane never
// blocks and never loses a value for good: an entry that finds it full is
// kept as the latest value of its target and param (a later one of the same
// pair replaces it) and arrives once the entries put before it have gone,
// so whatever the ring shows ends at the last value each target was given.
// A thread's lane is freed when the thread ends. Senders beyond the private
// lanes share the last one behind a short lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quor {

struct TStoryEntry {
  uint16_t Target = 0;  // index of the mixer element
  int16_t Param = 0;    // which value
  int32_t Value = 0;
};

class TStorybuf {
 public:
  static constexpr int32_t kRingSize = 1000;  // a lane holds at most 999 entries
  static constexpr int32_t kLanes = 8;        // the last one is shared
  // Target and param pairs a full lane keeps the latest value of; an entry
  // of a further pair that finds its lane full is dropped.
  static constexpr int32_t kLatestPairs = 256;
  // Every entry in the ring at one moment is taken by this many Gets: the
  // reader takes from the lanes in turn.
  static constexpr int32_t kCapacity = kLanes * (kRingSize - 1 + kLatestPairs);

  TStorybuf();
  ~TStorybuf();
  TStorybuf(const TStorybuf&) = delete;
  TStorybuf& operator=(const TStorybuf&) = delete;

  // Empties every lane: only while no other thread uses the ring.
  void Reset();
  bool Put(uint16_t Target, int16_t Param, int32_t Value) { return PutEntry(TStoryEntry{Target, Param, Value}); }
  // Appends the entry to the calling thread's lane, or keeps it as its
  // pair's latest value when the lane is full; false (entry dropped) only
  // when the lane is full and already keeps kLatestPairs other pairs.
  bool PutEntry(const TStoryEntry& Entry) {
    if (tLastRing == this && tLastId == id_ && tLastLane != &lanes_[kSharedLane]) [[likely]]
      return PutInLane(*tLastLane, Entry);
    return PutOther(Entry);
  }
  // The reader's side, one thread (the main thread): takes the oldest entry
  // of the next lane that has one; false, Entry untouched, when all are
  // empty.
  bool Get(TStoryEntry& Entry);
  bool Empty() const;
  // How many private lanes senders hold now.
  int32_t LanesInUse() const;

 private:
  friend struct TStorybufClaims;
  static constexpr uint64_t kSlots = kRingSize - 1;
  static constexpr int32_t kSharedLane = kLanes - 1;
  static constexpr uint32_t kPairIndexBits = 9;  // twice kLatestPairs places

  // The latest value of one pair that found its lane full: Value holds the
  // value and, in bit 32, whether it is still to be taken (changed in one
  // exchange, so a value is taken once); After is the number of entries the
  // lane had taken before it (which the reader takes first).
  struct TLatest {
    static constexpr uint64_t kPending = uint64_t{1} << 32;
    std::atomic<uint64_t> Value{0};
    std::atomic<uint64_t> After{0};
    std::atomic<uint32_t> Pair{0};
  };

  struct TLane {
    // The writer's own line: its position and its last look at the
    // reader's, which the reader never touches.
    alignas(64) uint64_t WritePos = 0;
    uint64_t ReadSeen = 0;
    // The position the writer publishes.
    alignas(64) std::atomic<uint64_t> Write{0};
    // The reader's line.
    alignas(64) std::atomic<uint64_t> Read{0};
    uint64_t WriteSeen = 0;
    // Set while a thread holds the lane (changed under the rings' registry
    // lock).
    alignas(64) std::atomic<bool> Held{false};
    std::array<TStoryEntry, kSlots> Slots;
    // The latest values kept while the lane was full: how many pairs are
    // still to be taken (a look at it is all a put costs while none is),
    // how many places are in use (published by the writer), the places, and
    // the writer's own index of them by pair.
    alignas(64) std::atomic<int32_t> LatestPending{0};
    alignas(64) std::atomic<int32_t> LatestUsed{0};
    std::array<TLatest, kLatestPairs> Latest;
    std::array<uint32_t, kLatestPairs> LatestPair{};
    std::array<uint16_t, size_t{1} << kPairIndexBits> LatestIndex{};  // place + 1, 0 free
  };

  // The ring this thread put into last and its lane there: plain values
  // that a put reads without a guarded access.
  static constinit inline thread_local const TStorybuf* tLastRing = nullptr;
  static constinit inline thread_local uint64_t tLastId = 0;
  static constinit inline thread_local TLane* tLastLane = nullptr;

  bool PutOther(const TStoryEntry& Entry);
  TLane& LaneOfThisThread();
  TLane& ClaimLane();
  static bool PutInLane(TLane& lane, const TStoryEntry& Entry) {
    // While a latest value waits, a put of its pair replaces it (the ring
    // must not give an older value after it).
    if (lane.LatestPending.load(std::memory_order_relaxed) != 0) [[unlikely]]
      if (ReplaceLatest(lane, Entry)) return true;
    const uint64_t w = lane.WritePos;
    if (w - lane.ReadSeen >= kSlots) {
      lane.ReadSeen = lane.Read.load(std::memory_order_acquire);
      if (w - lane.ReadSeen >= kSlots) return KeepLatest(lane, Entry);
    }
    lane.Slots[w % kSlots] = Entry;
    lane.WritePos = w + 1;
    lane.Write.store(w + 1, std::memory_order_release);
    return true;
  }

  static bool ReplaceLatest(TLane& lane, const TStoryEntry& Entry);
  static bool KeepLatest(TLane& lane, const TStoryEntry& Entry);
  static bool TakeLatest(TLane& lane, uint64_t read, TStoryEntry& Entry);

  std::array<TLane, kLanes> lanes_;
  std::mutex sharedLock_;  // the writers of the shared lane, one at a time
  const uint64_t id_;      // tells a ring from a later one at the same address
  int32_t nextLane_ = 0;   // the reader's turn
};

}  // namespace quor
