// The muted channels the mixer window shares with the player thread. The
// window changes and walks them under the lock of a TLockAccessBigSet; the
// members below kLockFreeRange (the port map's 4,096 channels) are also
// mirrored in atomic words that Contains reads without the lock, so the
// player thread never waits on it. Each change stores a word in one step,
// so a member that a change keeps (ReplaceAll's mutes recomputed) is never
// seen missing.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/BigSet.h"

namespace quor::windows {

class TMutedChannelSet {
 public:
  static constexpr int32_t kLockFreeRange = 4096;

  explicit TMutedChannelSet(int32_t N = 0) : set_(N) {}
  TMutedChannelSet(const TMutedChannelSet&) = delete;
  TMutedChannelSet& operator=(const TMutedChannelSet&) = delete;

  // Any thread; below kLockFreeRange without a lock.
  bool Contains(int32_t V) const;
  void Include(int32_t V);
  bool Exclude(int32_t V);
  int32_t First() const { return set_.First(); }
  int32_t Next(int32_t& V) const { return set_.Next(V); }
  void ZeroAll();
  void Clear();
  // Takes the members of next in one step for every member.
  void ReplaceAll(TBigSet&& next);

 private:
  static constexpr int32_t kWords = kLockFreeRange / 64;
  void StoreWords(const TBigSet& members);

  std::mutex writeLock_;  // changes of the set and its mirror go together
  TLockAccessBigSet set_;
  std::array<std::atomic<uint64_t>, kWords> mirror_{};
};

}  // namespace quor::windows
