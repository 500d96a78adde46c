#include "base/Storybuf.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace quor {

namespace {

// The rings alive now, so that a thread that ends frees its lanes only in
// rings that still exist. Taken only when a thread claims or frees a lane
// and when a ring comes or goes, never on a put.
struct TRingRegistry {
  std::mutex Lock;
  std::unordered_map<uint64_t, TStorybuf*> Live;
  uint64_t NextId = 1;
};

TRingRegistry& Registry() {
  static TRingRegistry* registry = new TRingRegistry;  // outlives every thread's claims
  return *registry;
}

}  // namespace

// The lanes the calling thread holds, the last used first.
struct TStorybufClaims {
  struct TClaim {
    const TStorybuf* Ring;
    uint64_t Id;
    int32_t Lane;
  };
  std::vector<TClaim> Claims;

  ~TStorybufClaims() {
    if (Claims.empty()) return;
    TRingRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    for (const TClaim& c : Claims) {
      auto it = registry.Live.find(c.Id);
      if (it != registry.Live.end() && c.Lane != TStorybuf::kSharedLane)
        it->second->lanes_[static_cast<size_t>(c.Lane)].Held.store(false, std::memory_order_release);
    }
  }
};

namespace {
thread_local TStorybufClaims tClaims;

uint32_t PairOf(const TStoryEntry& e) { return uint32_t{e.Target} << 16 | static_cast<uint16_t>(e.Param); }

uint64_t RegisterRing(TStorybuf* ring) {
  TRingRegistry& registry = Registry();
  std::lock_guard guard(registry.Lock);
  const uint64_t id = registry.NextId++;
  registry.Live.emplace(id, ring);
  return id;
}
}  // namespace

TStorybuf::TStorybuf() : id_(RegisterRing(this)) {}

TStorybuf::~TStorybuf() {
  TRingRegistry& registry = Registry();
  std::lock_guard guard(registry.Lock);
  registry.Live.erase(id_);
}

void TStorybuf::Reset() {
  for (TLane& lane : lanes_) {
    for (TLatest& l : lane.Latest) l.Value.store(0, std::memory_order_relaxed);
    lane.LatestPair.fill(0);
    lane.LatestIndex.fill(0);
    lane.LatestUsed.store(0, std::memory_order_relaxed);
    lane.LatestPending.store(0, std::memory_order_relaxed);
    lane.WritePos = 0;
    lane.Write.store(0, std::memory_order_relaxed);
    lane.ReadSeen = 0;
    lane.WriteSeen = 0;
    lane.Read.store(0, std::memory_order_release);
  }
  nextLane_ = 0;
}

TStorybuf::TLane& TStorybuf::LaneOfThisThread() {
  if (tLastRing == this && tLastId == id_) return *tLastLane;
  std::vector<TStorybufClaims::TClaim>& claims = tClaims.Claims;
  // A claim in this very ring (the caller keeps it alive) needs no lock.
  auto it = std::find_if(claims.begin(), claims.end(),
                         [this](const TStorybufClaims::TClaim& c) { return c.Ring == this && c.Id == id_; });
  TLane& lane = it != claims.end() ? lanes_[static_cast<size_t>(it->Lane)] : ClaimLane();
  tLastRing = this;
  tLastId = id_;
  tLastLane = &lane;
  return lane;
}

TStorybuf::TLane& TStorybuf::ClaimLane() {
  std::vector<TStorybufClaims::TClaim>& claims = tClaims.Claims;
  TRingRegistry& registry = Registry();
  std::lock_guard guard(registry.Lock);
  // Claims in rings that are gone are dropped.
  std::erase_if(claims, [&](const TStorybufClaims::TClaim& c) { return !registry.Live.contains(c.Id); });
  int32_t lane = kSharedLane;
  for (int32_t i = 0; i < kSharedLane; ++i) {
    bool held = false;
    if (lanes_[static_cast<size_t>(i)].Held.compare_exchange_strong(held, true, std::memory_order_acq_rel)) {
      lane = i;
      break;
    }
  }
  claims.push_back({this, id_, lane});
  return lanes_[static_cast<size_t>(lane)];
}

bool TStorybuf::PutOther(const TStoryEntry& Entry) {
  TLane& lane = LaneOfThisThread();
  if (&lane != &lanes_[kSharedLane]) return PutInLane(lane, Entry);
  std::lock_guard guard(sharedLock_);
  return PutInLane(lane, Entry);
}

// The writer's side of the latest values (the lane's one writer, or the
// shared lane's under its lock). The place of a pair, found through the
// writer's own index; a new pair gets the next free place when make is set.
namespace {
template <class TLaneT>
int32_t PlaceOfPair(TLaneT& lane, uint32_t pair, bool make, uint32_t indexBits, int32_t places) {
  const size_t mask = (size_t{1} << indexBits) - 1;
  for (size_t h = (pair * 2654435761u) >> (32 - indexBits), probes = 0; probes <= mask; h = (h + 1) & mask, ++probes) {
    const uint16_t at = lane.LatestIndex[h];
    if (at == 0) {
      if (!make) return -1;
      const int32_t used = lane.LatestUsed.load(std::memory_order_relaxed);
      if (used >= places) return -1;
      lane.LatestPair[static_cast<size_t>(used)] = pair;
      lane.LatestIndex[h] = static_cast<uint16_t>(used + 1);
      return used;
    }
    if (lane.LatestPair[at - 1u] == pair) return at - 1;
  }
  return -1;
}
}  // namespace

bool TStorybuf::ReplaceLatest(TLane& lane, const TStoryEntry& Entry) {
  const int32_t at = PlaceOfPair(lane, PairOf(Entry), false, kPairIndexBits, kLatestPairs);
  if (at < 0) return false;
  TLatest& l = lane.Latest[static_cast<size_t>(at)];
  if (!(l.Value.load(std::memory_order_acquire) & TLatest::kPending)) return false;
  // When the reader took the older value meanwhile, this one waits again,
  // behind nothing (no entry of the pair went into the ring since).
  const uint64_t was = l.Value.exchange(TLatest::kPending | static_cast<uint32_t>(Entry.Value), std::memory_order_acq_rel);
  if (!(was & TLatest::kPending)) lane.LatestPending.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool TStorybuf::KeepLatest(TLane& lane, const TStoryEntry& Entry) {
  // Once the reader has taken every value kept, the places are free again
  // (it looks only at those in use, none of them waiting now).
  if (lane.LatestUsed.load(std::memory_order_relaxed) != 0 && lane.LatestPending.load(std::memory_order_acquire) == 0) {
    lane.LatestUsed.store(0, std::memory_order_relaxed);
    lane.LatestIndex.fill(0);
  }
  const uint32_t pair = PairOf(Entry);
  const int32_t used = lane.LatestUsed.load(std::memory_order_relaxed);
  const int32_t at = PlaceOfPair(lane, pair, true, kPairIndexBits, kLatestPairs);
  if (at < 0) return false;
  TLatest& l = lane.Latest[static_cast<size_t>(at)];
  if (at == used) {
    l.Pair.store(pair, std::memory_order_relaxed);
    lane.LatestUsed.store(at + 1, std::memory_order_release);
  }
  if (l.Value.load(std::memory_order_acquire) & TLatest::kPending) return ReplaceLatest(lane, Entry);
  l.After.store(lane.WritePos, std::memory_order_relaxed);
  lane.LatestPending.fetch_add(1, std::memory_order_relaxed);
  l.Value.store(TLatest::kPending | static_cast<uint32_t>(Entry.Value), std::memory_order_release);
  return true;
}

// The reader's side: a latest value whose earlier entries have all been
// taken.
bool TStorybuf::TakeLatest(TLane& lane, uint64_t read, TStoryEntry& Entry) {
  const int32_t used = lane.LatestUsed.load(std::memory_order_acquire);
  for (int32_t k = 0; k < used; ++k) {
    TLatest& l = lane.Latest[static_cast<size_t>(k)];
    if (!(l.Value.load(std::memory_order_acquire) & TLatest::kPending) || l.After.load(std::memory_order_relaxed) > read)
      continue;
    const uint64_t v = l.Value.exchange(0, std::memory_order_acq_rel);
    if (!(v & TLatest::kPending)) continue;
    const uint32_t pair = l.Pair.load(std::memory_order_relaxed);
    Entry = {static_cast<uint16_t>(pair >> 16), static_cast<int16_t>(static_cast<uint16_t>(pair)),
             static_cast<int32_t>(static_cast<uint32_t>(v))};
    lane.LatestPending.fetch_sub(1, std::memory_order_release);
    return true;
  }
  return false;
}

bool TStorybuf::Get(TStoryEntry& Entry) {
  for (int32_t n = 0; n < kLanes; ++n) {
    const int32_t i = (nextLane_ + n) % kLanes;
    TLane& lane = lanes_[static_cast<size_t>(i)];
    const uint64_t r = lane.Read.load(std::memory_order_relaxed);
    if (lane.LatestPending.load(std::memory_order_acquire) != 0 && TakeLatest(lane, r, Entry)) {
      nextLane_ = (i + 1) % kLanes;
      return true;
    }
    if (r == lane.WriteSeen) {
      lane.WriteSeen = lane.Write.load(std::memory_order_acquire);
      if (r == lane.WriteSeen) continue;
    }
    Entry = lane.Slots[r % kSlots];
    lane.Read.store(r + 1, std::memory_order_release);
    nextLane_ = (i + 1) % kLanes;
    return true;
  }
  return false;
}

bool TStorybuf::Empty() const {
  for (const TLane& lane : lanes_)
    if (lane.Read.load(std::memory_order_acquire) != lane.Write.load(std::memory_order_acquire) ||
        lane.LatestPending.load(std::memory_order_acquire) != 0)
      return false;
  return true;
}

int32_t TStorybuf::LanesInUse() const {
  int32_t n = 0;
  for (int32_t i = 0; i < kSharedLane; ++i) n += lanes_[static_cast<size_t>(i)].Held.load(std::memory_order_acquire);
  return n;
}

}  // namespace quor
