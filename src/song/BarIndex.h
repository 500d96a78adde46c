// The song's bar index: each bar's start time, start tick and header in
// chain order, for lookups by time, tick or index without walking the
// chain. The three are kept in arrays of their own and every kFan-th time
// and tick once more in a short top array, so that a lookup in a long song
// reads a few lines of the top array (which stay in the cache from lookup
// to lookup) and one line of the entries, rather than a line at every step
// of a search over all of them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quor {

struct barheadtyp;

class TBarIndex {
 public:
  static constexpr size_t kFan = 8;

  size_t Size() const { return bars_.size(); }
  bool Empty() const { return bars_.empty(); }
  int64_t Time(size_t k) const { return times_[k]; }
  int64_t Tick(size_t k) const { return ticks_[k]; }
  barheadtyp* Bar(size_t k) const { return bars_[k]; }

  void Set(size_t k, int64_t time, int64_t tick, barheadtyp* bar) {
    times_[k] = time;
    ticks_[k] = tick;
    bars_[k] = bar;
    if (k % kFan == 0) {
      topTimes_[k / kFan] = time;
      topTicks_[k / kFan] = tick;
    }
  }
  void Append(int64_t time, int64_t tick, barheadtyp* bar) {
    if (bars_.size() % kFan == 0) {
      topTimes_.push_back(time);
      topTicks_.push_back(tick);
    }
    times_.push_back(time);
    ticks_.push_back(tick);
    bars_.push_back(bar);
  }
  // Keeps the first n entries (n not above Size()).
  void Truncate(size_t n) {
    times_.resize(n);
    ticks_.resize(n);
    bars_.resize(n);
    topTimes_.resize((n + kFan - 1) / kFan);
    topTicks_.resize((n + kFan - 1) / kFan);
  }

  // The last entry whose time (tick) is at or below v; -1 when v lies
  // before the first. The times must rise along the entries (the ticks
  // always do); equal values give the last of them, as std::upper_bound.
  ptrdiff_t LastTimeAtOrBelow(int64_t v) const { return LastAtOrBelow(topTimes_, times_, v); }
  ptrdiff_t LastTickAtOrBelow(int64_t v) const { return LastAtOrBelow(topTicks_, ticks_, v); }
  // The entry holding exactly this tick; -1 when none does.
  ptrdiff_t FindTick(int64_t tick) const {
    const ptrdiff_t k = LastTickAtOrBelow(tick);
    return k >= 0 && ticks_[static_cast<size_t>(k)] == tick ? k : -1;
  }

 private:
  static ptrdiff_t LastAtOrBelow(const std::vector<int64_t>& top, const std::vector<int64_t>& all, int64_t v) {
    // The last block whose first value is at or below v: every value of
    // the blocks after it lies above v.
    const auto t = std::upper_bound(top.begin(), top.end(), v);
    if (t == top.begin()) return -1;
    const size_t first = static_cast<size_t>(t - top.begin() - 1) * kFan;
    const size_t end = std::min(first + kFan, all.size());
    size_t k = first;
    while (k + 1 < end && all[k + 1] <= v) ++k;
    return static_cast<ptrdiff_t>(k);
  }

  std::vector<int64_t> times_, ticks_;
  std::vector<barheadtyp*> bars_;
  std::vector<int64_t> topTimes_, topTicks_;
};

}  // namespace quor
