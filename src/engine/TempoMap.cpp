/*
 * Converts between song ticks, song reference time and the play line. TTempoMap gives each tempo
 * change its reference time as it is added, so a lookup finds the item in force and extends it at
 * that item's tick duration. TSegmentSequence builds spans from such a map and turns play-line
 * positions into song positions by the distance between a span's start and its play start. The map
 * must therefore be filled before spans are made from it.
 */
#include "engine/TempoMap.h"

#include <algorithm>
#include <cmath>

#include "platform/Rounding.h"
#include "base/Utilities.h"

namespace quor {

// ---- TTempoMap ----

bool TTempoMap::AddTempo(int32_t tick, double bpm) {
  // Written as !(bpm > 0.0) so that NaN, which fails each comparison, is refused here too.
  if (!(bpm > 0.0) || !std::isfinite(bpm)) return false;
  int32_t n = items_.Count();
  if (n > 0 && tick <= items_.Items(n - 1)->Key) return false;
  auto item = std::make_unique<TTempoMapItem>(tick, bpm);
  if (n == 0) {
    // Time before the first change runs at the first item's own tempo, the same rule TickToRefTime
    // uses for ticks ahead of it.
    item->RefTime = TicksToRefTime(tick, bpm);
  } else {
    const TTempoMapItem& prev = *items_.Items(n - 1);
    // At 100 BPM a tick lasts 6e8 / (100 * 768) = 7812.5 units, so a change 768 ticks after such
    // an item stands 6,000,000 units later.
    item->RefTime = prev.RefTime + RoundEven64(static_cast<long double>(int64_t(tick) - prev.Key) *
                                               prev.TickDuration);
  }
  const TTempoMapItem* added = item.get();
  items_.Add(item);
  searchOnRt_.push_back(added);
  return true;
}

void TTempoMap::Clear() {
  // The bare pointers go first, while the items they point at still exist.
  searchOnRt_.clear();
  items_.Clear();
}

int64_t TTempoMap::TickToRefTime(int32_t tick) const {
  int index;
  if (items_.Find(tick, index)) return items_.Items(index)->RefTime;
  if (index == 0) return TicksToRefTime(tick, FirstBpm());
  const TTempoMapItem& at = *items_.Items(index - 1);
  // Without an exact hit, index is where the tick would be inserted, so the item before it is in
  // force.
  return at.RefTime + RoundEven64(static_cast<long double>(int64_t(tick) - at.Key) * at.TickDuration);
}

const TTempoMapItem* TTempoMap::ItemAtRefTime(int64_t refTime) const {
  auto it = std::upper_bound(searchOnRt_.begin(), searchOnRt_.end(), refTime,
                             [](int64_t t, const TTempoMapItem* item) { return t < item->RefTime; });
  return it == searchOnRt_.begin() ? nullptr : *(it - 1);
}

int32_t TTempoMap::RefTimeToTick(int64_t refTime) const {
  const TTempoMapItem* at = ItemAtRefTime(refTime);
  if (!at) return SaturateInt32(RefTimeToTicks(FirstBpm(), refTime));
  if (at->RefTime == refTime) return at->Key;
  // From an item at tick 768, time 6,000,000 and 200 BPM (3906.25 units a tick), time 6,390,625
  // gives 768 + 100 = 868.
  return SaturateInt32(at->Key +
                      RoundEven64(static_cast<long double>(refTime - at->RefTime) / at->TickDuration));
}

// ---- TSegmentRec, TSegmentSequence ----

void TSegmentRec::NextLoopPass() {
  PlayTick += LengthTicks;
  PlayTime += LengthTime;
  ++LoopCount;
}

TSegmentSequence::TSegmentSequence(bool withDefault) {
  if (withDefault) {
    TSegmentRec rec;
    rec.LengthTicks = kDefaultLengthTicks;
    rec.LengthTime = kDefaultLengthTime;
    items_.push_back(rec);
  }
}

std::unique_ptr<TSegmentSequence> TSegmentSequence::FromSpans(const TTempoMap& map,
                                                              std::span<const int32_t> starts,
                                                              std::span<const int32_t> lengths,
                                                              int32_t loopIndex) {
  auto seq = std::make_unique<TSegmentSequence>(false);
  size_t n = std::min(starts.size(), lengths.size());
  for (size_t j = 0; j < n; ++j) {
    TSegmentRec rec;
    rec.StartTick = starts[j];
    rec.StartTime = map.TickToRefTime(starts[j]);
    rec.LengthTicks = lengths[j];
    // Taking the difference of two map times counts tempo changes inside the span.
    rec.LengthTime = map.TickToRefTime(SaturateInt32(int64_t(starts[j]) + lengths[j])) - rec.StartTime;
    rec.IsLoop = static_cast<int64_t>(j) == loopIndex ? 1 : 0;
    if (j > 0) {
      const TSegmentRec& prev = seq->items_.back();
      rec.PlayTick = prev.PlayTick + prev.LengthTicks;
      rec.PlayTime = prev.PlayTime + prev.LengthTime;
    }
    seq->items_.push_back(rec);
  }
  return seq;
}

int32_t TSegmentSequence::SegmentOfPlayTick(int64_t playTick) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].PlayEndTick() >= playTick) return static_cast<int32_t>(i);
  // A tick on a border belongs to the earlier span: with ends at 768 and 1152, tick 768 gives span
  // 0 and 769 span 1.
  return Count() - 1;
}

int64_t TSegmentSequence::PlayTickToRefTime(const TTempoMap& map, int32_t segment,
                                            int64_t playTick) const {
  if (segment < 0 || segment >= Count()) return map.TickToRefTime(SaturateInt32(playTick));
  const TSegmentRec& seg = items_[static_cast<size_t>(segment)];
  // A span with StartTick 1536 and PlayTick 768 turns play tick 800 into song tick 1568.
  int32_t songTick = SaturateInt32(playTick + seg.StartTick - seg.PlayTick);
  return map.TickToRefTime(songTick) + seg.PlayTime - seg.StartTime;
}

void TSegmentSequence::CurrentSegmentPos(int32_t current, int64_t clock, int32_t& segment,
                                         int64_t& offset) const {
  segment = current;
  offset = 0;
  if (current < 0 || current >= Count()) return;
  // A clock before 0 counts as 0.
  int64_t t = std::max<int64_t>(clock, 0);
  const TSegmentRec& seg = items_[static_cast<size_t>(current)];
  offset = t - seg.PlayTime;
  if (offset >= 0) return;
  if (seg.IsLoop && seg.LoopCount > 0) {
    // After one pass of 6,000,000 units PlayTime is 6,000,000; clock 5,000,000 gives -1,000,000,
    // corrected to 5,000,000.
    offset += seg.LengthTime;  // still in the previous pass
  } else if (current > 0) {
    segment = current - 1;
    offset = t - items_[static_cast<size_t>(segment)].PlayTime;
  }
}

}  // namespace quor
