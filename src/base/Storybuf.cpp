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

bool TStorybuf::Get(TStoryEntry& Entry) {
  for (int32_t n = 0; n < kLanes; ++n) {
    const int32_t i = (nextLane_ + n) % kLanes;
    TLane& lane = lanes_[static_cast<size_t>(i)];
    const uint64_t r = lane.Read.load(std::memory_order_relaxed);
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
    if (lane.Read.load(std::memory_order_acquire) != lane.Write.load(std::memory_order_acquire)) return false;
  return true;
}

int32_t TStorybuf::LanesInUse() const {
  int32_t n = 0;
  for (int32_t i = 0; i < kSharedLane; ++i) n += lanes_[static_cast<size_t>(i)].Held.load(std::memory_order_acquire);
  return n;
}

}  // namespace quor
