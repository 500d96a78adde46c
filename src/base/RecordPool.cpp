#include "base/RecordPool.h"

#include <algorithm>

namespace quor::pool_detail {

TChain TSharedSlots::Take(uint32_t want) {
  std::lock_guard lock(mutex_);
  if (TFreeSlot* head = chains_) {
    if (head->ChainCount <= want) {
      chains_ = head->NextChain;
      return {head, head->ChainCount};
    }
    // Only a thread's end gives back a chain longer than a batch: split it.
    TFreeSlot* last = head;
    for (uint32_t i = 1; i < want; ++i) last = last->Next;
    TFreeSlot* rest = last->Next;
    rest->NextChain = head->NextChain;
    rest->ChainCount = head->ChainCount - want;
    chains_ = rest;
    last->Next = nullptr;
    return {head, want};
  }
  if (carveLeft_ == 0) {
    slabs_.reserve(slabs_.size() + 1);
    carve_ = static_cast<char*>(::operator new(slabBytes_));
    slabs_.push_back(carve_);
    carveLeft_ = slabBytes_ / slotSize_;
  }
  const auto n = static_cast<uint32_t>(std::min<size_t>(want, carveLeft_));
  TChain c{reinterpret_cast<TFreeSlot*>(carve_), n};
  for (uint32_t i = 0; i < n; ++i) {
    auto* s = reinterpret_cast<TFreeSlot*>(carve_);
    carve_ += slotSize_;
    s->Next = i + 1 < n ? reinterpret_cast<TFreeSlot*>(carve_) : nullptr;
  }
  carveLeft_ -= n;
  return c;
}

void TSharedSlots::Give(TChain chain) noexcept {
  if (!chain.Head) return;
  std::lock_guard lock(mutex_);
  chain.Head->ChainCount = chain.Count;
  chain.Head->NextChain = chains_;
  chains_ = chain.Head;
}

size_t TSharedSlots::Slabs() {
  std::lock_guard lock(mutex_);
  return slabs_.size();
}

size_t TSharedSlots::FreeSlots() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const TFreeSlot* c = chains_; c; c = c->NextChain) n += c->ChainCount;
  return n;
}

}  // namespace quor::pool_detail
