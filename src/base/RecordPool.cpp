/*
 * Passes free slots between the threads' own lists and the lists shared for one record size. Take
 * prefers a returned chain and otherwise carves the current slab, Give pushes a chain back, and
 * Reserve adds whole slabs already linked. The shared lists and the carving position change only
 * under mutex_.
 */
#include "base/RecordPool.h"

#include <algorithm>

namespace quor::pool_detail {

TFreeSlot* TSharedSlots::Link(char* first, uint32_t n) const {
  char* at = first;
  for (uint32_t i = 0; i < n; ++i, at += slotSize_)
    reinterpret_cast<TFreeSlot*>(at)->Next = i + 1 < n ? reinterpret_cast<TFreeSlot*>(at + slotSize_) : nullptr;
  return reinterpret_cast<TFreeSlot*>(first);
}

// May answer fewer than want, so callers must use the returned count.
TChain TSharedSlots::Take(uint32_t want) {
  char* first = nullptr;
  uint32_t n = 0;
  {
    std::lock_guard lock(mutex_);
    if (TFreeSlot* head = chains_) {
      if (head->ChainCount <= want) {
        chains_ = head->NextChain;
        chained_ -= head->ChainCount;
        return {head, head->ChainCount};
      }
      // Only a thread's end gives back a chain longer than a batch: split it.
      TFreeSlot* last = head;
      // For want = 512 and a chain of 700, the first 512 slots leave and the next one heads a
      // chain of 188.
      for (uint32_t i = 1; i < want; ++i) last = last->Next;
      TFreeSlot* rest = last->Next;
      rest->NextChain = head->NextChain;
      rest->ChainCount = head->ChainCount - want;
      chains_ = rest;
      chained_ -= want;
      last->Next = nullptr;
      return {head, want};
    }
    if (carveLeft_ == 0) {
      // Makes room first, so push_back cannot throw and lose the new slab.
      slabs_.reserve(slabs_.size() + 1);
      carve_ = static_cast<char*>(::operator new(slabBytes_));
      slabs_.push_back(carve_);
      carveLeft_ = slabBytes_ / slotSize_;
    }
    // The end of a slab gives a short chain: with 341 slots left, a request for 512 gets 341.
    n = static_cast<uint32_t>(std::min<size_t>(want, carveLeft_));
    first = carve_;
    carve_ += n * slotSize_;
    carveLeft_ -= n;
  }
  // The slots carved are this caller's alone: they are linked (and their
  // pages first touched) outside the lock.
  return {Link(first, n), n};
}

void TSharedSlots::Give(TChain chain) noexcept {
  if (!chain.Head) return;
  std::lock_guard lock(mutex_);
  chain.Head->ChainCount = chain.Count;
  chain.Head->NextChain = chains_;
  chains_ = chain.Head;
  chained_ += chain.Count;
}

void TSharedSlots::Reserve(size_t slots, uint32_t chainLength) {
  const size_t perSlab = slabBytes_ / slotSize_;
  chainLength = std::max<uint32_t>(chainLength, 1);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (chained_ >= slots) return;
    }
    // Made and linked outside the lock; only handing the chains over
    // takes it.
    char* slab = static_cast<char*>(::operator new(slabBytes_));
    TFreeSlot* heads = nullptr;
    for (size_t done = 0; done < perSlab;) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(chainLength, perSlab - done));
      TFreeSlot* head = Link(slab + done * slotSize_, n);
      head->ChainCount = n;
      head->NextChain = heads;
      heads = head;
      done += n;
    }
    std::lock_guard lock(mutex_);
    // The slab's chains are still private here, so it can be freed if recording it fails.
    try {
      slabs_.push_back(slab);
    } catch (...) {
      ::operator delete(slab);
      throw;
    }
    // heads runs from the slab's end to its start; pushing reverses that, so the lowest addresses
    // are taken first.
    while (heads) {
      TFreeSlot* next = heads->NextChain;
      heads->NextChain = chains_;
      chains_ = heads;
      chained_ += heads->ChainCount;
      heads = next;
    }
  }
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
