// Grid queries of the song and taking back bars an unfinished edit appended.
#include <cmath>

#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/NotePieces.h"

namespace quor {

// Maps an absolute tick to the nearest or containing grid step of its bar, and cuts bars off the
// end of the chain while keeping song end and bar index in line with it. The grid query only reads
// the song, whereas the cut frees bars.
bool Museq_A::GridStepAtTick(int32_t tick, bool truncate, barheadtyp*& bar, int32_t& count, int32_t& step,
                             int32_t& stepTick) {
  if (tick < 0 || !Head) return false;
  TBarPos pos;
  if (!TickToPosition(pos, false, tick) || !pos.Bar) return false;
  barheadtyp* b = pos.Bar;
  int64_t barStart = static_cast<int64_t>(tick) - pos.Tick;
  int32_t length = BarLengthTicks(b);
  int32_t n = FitGridCount(GridStepsInBar(b));
  if (length <= 0) return false;
  const long double x = static_cast<long double>(pos.Tick) / length * n;
  int64_t s = truncate ? static_cast<int64_t>(std::floor(x)) : RoundEven64(x);
  // Rounding can reach the step count: with 1920 ticks and 16 steps, tick 1900 gives 15.83, so 16,
  // which is step 0 of the next bar, or step 15 in the last bar.
  if (s >= n) {
    if (b->Next) {
      barStart += length;
      b = b->Next;
      length = BarLengthTicks(b);
      n = FitGridCount(GridStepsInBar(b));
      s = 0;
    } else {
      s = n - 1;
    }
  }
  bar = b;
  count = n;
  step = static_cast<int32_t>(s);
  stepTick = static_cast<int32_t>(RoundEven64(static_cast<long double>(s) * length / n) + barStart);
  return true;
}

void Museq_A::DropBarsAfter(barheadtyp* last) {
  if (!last || !last->Next) return;
  barheadtyp* first = last->Next;
  const bool fresh = IndexFresh();
  size_t dropped = 0;
  bool holdsTail = false;
  for (barheadtyp* b = first; b; b = b->Next) {
    ++dropped;
    holdsTail |= b == Tail;
  }
  if (holdsTail) {
    // Appended bars were timed from the old song end on.
    EndTick = first->StartTick;
    EndTime = first->StartTime;
    Tail = last;
  }
  // Compared before the free, while first is still a live bar; a stale index is left alone.
  const bool indexHoldsThem =
      fresh && index_.Size() > dropped && index_.Bar(index_.Size() - dropped) == first;
  FreeBarChain(first, BarsChanged);
  if (indexHoldsThem) {
    index_.Truncate(index_.Size() - dropped);
    // Taken after FreeBarChain, which gets BarsChanged, so the truncated index counts as current.
    indexChanges_ = BarsChanged.Changes;
  }
}

}  // namespace quor
