// Tempo map and play segments: song ticks to song reference time and back
// through the song's tempo changes, and the spans of one play command laid
// end to end on the play line, whose ticks and times start at 0.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "song/MusicTime.h"
#include "base/MySortedObjectList.h"

namespace quor {

// Fixed-tempo conversions: the song's own tick/time conversion.
inline int64_t TicksToRefTime(int32_t ticks, double bpm) { return TicksToTime(ticks, bpm); }
inline int64_t RefTimeToTicks(double bpm, int64_t refTime) { return TimeToTicks(refTime, bpm); }

// Key: the tick of the tempo change.
class TTempoMapItem : public TLongintkeyClassItem {
 public:
  TTempoMapItem(int32_t tick, double bpm)
      : TLongintkeyClassItem(tick), Bpm(bpm), TickDuration(6e8L / (static_cast<long double>(bpm) * 768.0L)) {}
  double Bpm;
  int64_t RefTime = 0;       // reference time of the tick
  long double TickDuration;  // 100-ns units per tick
};

// The song's tempo changes, sorted by tick and (the same order) by reference
// time. The tick list owns the items; the time list, a sorted vector since
// its key is 64-bit, only points at them.
class TTempoMap {
 public:
  // Appends a tempo change. Ticks come in ascending order; a tick at or before
  // the last item's, or a tempo that is not a positive number, is refused
  // (False) and the map is unchanged.
  bool AddTempo(int32_t tick, double bpm);
  void Clear();

  int64_t TickToRefTime(int32_t tick) const;
  int32_t RefTimeToTick(int64_t refTime) const;
  // The item in force at the time; nullptr before the first item.
  const TTempoMapItem* ItemAtRefTime(int64_t refTime) const;

  int32_t Count() const { return items_.Count(); }
  const TTempoMapItem& Item(int32_t i) const { return *items_.Items(i); }

 private:
  double FirstBpm() const { return items_.Count() == 0 ? 100.0 : items_.Items(0)->Bpm; }

  TList_LongintkeyClassItem<TTempoMapItem> items_;  // by tick
  std::vector<const TTempoMapItem*> searchOnRt_;    // by reference time
};

// One span to play.
struct TSegmentRec {
  int32_t StartTick = 0;
  int64_t StartTime = 0;
  int32_t LengthTicks = 0;
  int64_t LengthTime = 0;
  int64_t PlayTick = 0;   // where the span begins on the play line
  int64_t PlayTime = 0;
  int32_t LoopCount = 0;  // passes of the loop already played
  uint8_t IsLoop = 0;

  int64_t PlayEndTick() const { return PlayTick + LengthTicks; }
  // A looping span moves itself along the play line for its next pass.
  void NextLoopPass();
};

// The spans one play command plays, one after another.
class TSegmentSequence {
 public:
  // 100 quarter notes at 100 BPM.
  static constexpr int32_t kDefaultLengthTicks = 76800;
  static constexpr int64_t kDefaultLengthTime = 600000000;

  explicit TSegmentSequence(bool withDefault);
  // The sequence of a play command: span j starts at starts[j] and lasts
  // lengths[j] ticks; loopIndex names the looping span (-1: none). Spans past
  // the shorter of the two arrays are left out.
  static std::unique_ptr<TSegmentSequence> FromSpans(const TTempoMap& map,
                                                     std::span<const int32_t> starts,
                                                     std::span<const int32_t> lengths,
                                                     int32_t loopIndex);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TSegmentRec& GetItem(int32_t i) { return items_[static_cast<size_t>(i)]; }
  const TSegmentRec& GetItem(int32_t i) const { return items_[static_cast<size_t>(i)]; }

  // The span holding a play-line tick: the first whose play-line end is at or
  // after it, the last when none is; -1 for an empty sequence.
  int32_t SegmentOfPlayTick(int64_t playTick) const;
  // Play-line tick to play-line reference time through span `segment` (the
  // song's own times when the sequence is empty).
  int64_t PlayTickToRefTime(const TTempoMap& map, int32_t segment, int64_t playTick) const;

  // The span the audio clock is in and the clock's offset into it, starting
  // from the player's current span (which rendering may have moved past the
  // clock).
  void CurrentSegmentPos(int32_t current, int64_t clock, int32_t& segment, int64_t& offset) const;

 private:
  std::vector<TSegmentRec> items_;
};

}  // namespace quor
