/*
 * Keeps a set of non-negative integers as bit pages of 256 values, sorted by Base, so sparse sets
 * need few pages. Every lookup is a binary search for the first page that could hold the value;
 * Include adds a missing page in its sorted place and Exclude removes one it has emptied. The
 * locked class wraps the same operations, holding its lock for one call at a time.
 */
#include "base/BigSet.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace quor {

namespace {

constexpr int32_t kPageValues = 256;

// Clears the low eight bits: 300 gives 256.
int32_t PageBase(int32_t V) { return V & ~(kPageValues - 1); }

}  // namespace

bool TBigSetPage::Empty() const {
  return std::all_of(Bits.begin(), Bits.end(), [](uint32_t w) { return w == 0; });
}

TBigSet::TBigSet(int32_t N) {
  if (N <= 0) return;
  // Rounds up: N = 256 needs one page, N = 257 two, with bases 0 and 256.
  int32_t pages = (N - 1) / kPageValues + 1;
  pages_.resize(static_cast<size_t>(pages));
  for (int32_t i = 0; i < pages; ++i) pages_[static_cast<size_t>(i)].Base = i * kPageValues;
}

std::unique_ptr<TBigSet> TBigSet::CreateCopy(const TBigSet* Source) {
  auto copy = std::make_unique<TBigSet>(10);
  if (Source) {
    // Copying value by value leaves the source's empty pages behind.
    int32_t v = -1;
    while (Source->Next(v) >= 0) copy->Include(v);
  }
  return copy;
}

// The first page that ends at or above V.
std::vector<TBigSetPage>::const_iterator TBigSet::PageAtOrAfter(int64_t V) const {
  return std::lower_bound(pages_.begin(), pages_.end(), V,
                          [](const TBigSetPage& p, int64_t v) { return int64_t{p.Base} + kPageValues - 1 < v; });
}

const TBigSetPage* TBigSet::FindPage(int32_t V) const {
  if (V < 0) return nullptr;
  auto it = PageAtOrAfter(V);
  return it != pages_.end() && it->Base <= V ? &*it : nullptr;
}

TBigSetPage& TBigSet::PageFor(int32_t V) {
  assert(V >= 0);
  // Turns the const iterator into a mutable one by way of its index.
  auto at = pages_.begin() + (PageAtOrAfter(V) - pages_.cbegin());
  if (at != pages_.end() && at->Base <= V) return *at;
  TBigSetPage fresh;
  fresh.Base = PageBase(V);
  // Inserting can move the other pages, so a page reference holds only until the next insertion or
  // removal.
  return *pages_.insert(at, fresh);
}

bool TBigSet::Contains(int32_t V) const {
  const TBigSetPage* p = FindPage(V);
  if (!p) return false;
  int32_t bit = V - p->Base;
  return (p->Bits[static_cast<size_t>(bit / 32)] >> (bit % 32)) & 1u;
}

void TBigSet::Include(int32_t V) {
  if (V < 0) return;
  TBigSetPage& p = PageFor(V);
  int32_t bit = V - p.Base;
  p.Bits[static_cast<size_t>(bit / 32)] |= 1u << (bit % 32);
}

bool TBigSet::Exclude(int32_t V) {
  if (V < 0) return false;
  auto it = PageAtOrAfter(V);
  if (it == pages_.end() || it->Base > V) return false;
  auto page = pages_.begin() + (it - pages_.cbegin());
  int32_t bit = V - page->Base;
  uint32_t& word = page->Bits[static_cast<size_t>(bit / 32)];
  uint32_t mask = 1u << (bit % 32);
  bool was = (word & mask) != 0;
  word &= ~mask;
  // The erase invalidates word and page, which is why the old bit was saved in was.
  if (page->Empty()) pages_.erase(page);
  return was;
}

int32_t TBigSet::First() const {
  int32_t v = -1;
  return Next(v);
}

int32_t TBigSet::Next(int32_t& V) const {
  // 64 bits wide, so a V of INT32_MAX does not overflow.
  int64_t w = int64_t{V} + 1;
  for (auto it = PageAtOrAfter(w); it != pages_.end(); ++it) {
    int32_t from = w > it->Base ? static_cast<int32_t>(w - it->Base) : 0;
    for (int32_t word = from / 32; word < 8; ++word) {
      uint32_t bits = it->Bits[static_cast<size_t>(word)];
      // Drops values below the start, in the first word only: after V = 37 the search starts at
      // 38, which is word 1, and bits 0 to 5 are masked off.
      if (word == from / 32) bits &= ~0u << (from % 32);
      if (bits) {
        V = it->Base + word * 32 + std::countr_zero(bits);
        return V;
      }
    }
  }
  // V keeps its old value when nothing follows.
  return -1;
}

void TBigSet::ZeroAll() {
  // The pages stay allocated with no bits set, and Next passes over them.
  for (TBigSetPage& p : pages_) p.Bits.fill(0);
}

bool TLockAccessBigSet::Contains(int32_t V) const {
  TLockGuard g(lock_);
  return set_.Contains(V);
}

void TLockAccessBigSet::Include(int32_t V) {
  TLockGuard g(lock_);
  set_.Include(V);
}

bool TLockAccessBigSet::Exclude(int32_t V) {
  TLockGuard g(lock_);
  return set_.Exclude(V);
}

int32_t TLockAccessBigSet::First() const {
  TLockGuard g(lock_);
  return set_.First();
}

// The set may change between two calls; a walk still goes on correctly, because it resumes from
// the value V and not from a page position.
int32_t TLockAccessBigSet::Next(int32_t& V) const {
  TLockGuard g(lock_);
  return set_.Next(V);
}

void TLockAccessBigSet::ZeroAll() {
  TLockGuard g(lock_);
  set_.ZeroAll();
}

void TLockAccessBigSet::Clear() {
  TLockGuard g(lock_);
  set_.Clear();
}

void TLockAccessBigSet::ReplaceAll(TBigSet&& next) {
  {
    TLockGuard g(lock_);
    std::swap(set_, next);
  }
  // The old pages are freed here, outside the lock.
}

}  // namespace quor
