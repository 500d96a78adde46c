/*
 * Keeps a locked set and an atomic bitmap of its low members in step, so that testing a low
 * channel number takes no lock. Each change holds writeLock_ while it updates both, and changes of
 * the whole set go through StoreWords, which builds the new words aside before it publishes them.
 */
#include "windows/MutedChannels.h"

namespace quor::windows {

bool TMutedChannelSet::Contains(int32_t V) const {
  if (V < 0) return false;
  // Channel 70 is bit 70 & 63 = 6 of word 70 >> 6 = 1.
  if (V < kLockFreeRange)
    return (mirror_[static_cast<size_t>(V >> 6)].load(std::memory_order_acquire) >> (V & 63)) & 1;
  return set_.Contains(V);
}

void TMutedChannelSet::Include(int32_t V) {
  std::lock_guard guard(writeLock_);
  set_.Include(V);
  if (V >= 0 && V < kLockFreeRange)
    mirror_[static_cast<size_t>(V >> 6)].fetch_or(uint64_t{1} << (V & 63), std::memory_order_release);
}

bool TMutedChannelSet::Exclude(int32_t V) {
  std::lock_guard guard(writeLock_);
  if (V >= 0 && V < kLockFreeRange)
    mirror_[static_cast<size_t>(V >> 6)].fetch_and(~(uint64_t{1} << (V & 63)), std::memory_order_release);
  return set_.Exclude(V);
}

void TMutedChannelSet::ZeroAll() {
  std::lock_guard guard(writeLock_);
  set_.ZeroAll();
  StoreWords(TBigSet(0));
}

void TMutedChannelSet::Clear() {
  std::lock_guard guard(writeLock_);
  set_.Clear();
  StoreWords(TBigSet(0));
}

void TMutedChannelSet::ReplaceAll(TBigSet&& next) {
  std::lock_guard guard(writeLock_);
  StoreWords(next);
  set_.ReplaceAll(std::move(next));
}

void TMutedChannelSet::StoreWords(const TBigSet& members) {
  std::array<uint64_t, kWords> words{};
  for (const TBigSetPage& page : members.Pages()) {
    // Stopping here relies on the pages coming in ascending order of Base.
    if (page.Base >= kLockFreeRange) break;
    for (size_t i = 0; i < page.Bits.size(); ++i) {
      // Two 32-bit page words fill one mirror word: Base 0 with i = 3 gives first = 96, so the
      // bits go into word 1, shifted by 32.
      const int32_t first = page.Base + static_cast<int32_t>(i) * 32;
      words[static_cast<size_t>(first >> 6)] |= uint64_t{page.Bits[i]} << (first & 63);
    }
  }
  for (size_t w = 0; w < words.size(); ++w)
    if (mirror_[w].load(std::memory_order_relaxed) != words[w]) mirror_[w].store(words[w], std::memory_order_release);
}

}  // namespace quor::windows
