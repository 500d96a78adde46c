// TBigSet: a set of non-negative integers of unbounded range, kept as
// 256-bit pages in ascending base order, so a few members far apart cost a
// few pages. TLockAccessBigSet locks the operations two threads share.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Sync.h"

namespace quor {

struct TBigSetPage {
  std::array<uint32_t, 8> Bits{};  // value v is bit (v - Base) mod 32 of word (v - Base) div 32
  int32_t Base = 0;                // a multiple of 256; the page holds Base..Base + 255

  bool Empty() const;
};

class TBigSet {
 public:
  // Makes (N - 1) div 256 + 1 empty pages with bases 0, 256, ... (none
  // when N <= 0).
  explicit TBigSet(int32_t N = 0);
  // One empty page of base 0, then every member of Source (none: empty).
  static std::unique_ptr<TBigSet> CreateCopy(const TBigSet* Source);

  bool Contains(int32_t V) const;
  // Negative values are ignored.
  void Include(int32_t V);
  // Whether V was a member. A page left without members is released.
  bool Exclude(int32_t V);
  // The smallest member, or -1 when there is none.
  int32_t First() const;
  // The smallest member above V, also stored in V; -1 (V unchanged) when
  // there is none. From V = -1 it yields the smallest member.
  int32_t Next(int32_t& V) const;
  // Releases every page.
  void Clear() { pages_.clear(); }
  // Clears every bit; the pages stay.
  void ZeroAll();

  // The page holding V, or nullptr; valid until the set next changes.
  const TBigSetPage* FindPage(int32_t V) const;
  TBigSetPage& PageFor(int32_t V);
  // The pages in ascending base order.
  const std::vector<TBigSetPage>& Pages() const { return pages_; }

 private:
  std::vector<TBigSetPage>::const_iterator PageAtOrAfter(int64_t V) const;
  std::vector<TBigSetPage> pages_;
};

// The muted-channel set shared by the mixer window and the player thread.
// The set is a private member, so every operation takes the lock; a
// TLockAccessBigSet never passes as a plain TBigSet.
class TLockAccessBigSet {
 public:
  explicit TLockAccessBigSet(int32_t N = 0) : set_(N) {}
  TLockAccessBigSet(const TLockAccessBigSet&) = delete;
  TLockAccessBigSet& operator=(const TLockAccessBigSet&) = delete;

  bool Contains(int32_t V) const;
  void Include(int32_t V);
  bool Exclude(int32_t V);
  int32_t First() const;
  int32_t Next(int32_t& V) const;
  void ZeroAll();
  void Clear();
  // Takes the members of next in one step: a reader sees the old set or
  // the new one, never a set in between.
  void ReplaceAll(TBigSet&& next);

 private:
  mutable TCriticalSection lock_;
  TBigSet set_;
};

}  // namespace quor
