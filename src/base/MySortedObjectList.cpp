#include "base/MySortedObjectList.h"

namespace quor {

bool TRangeList::AddRange(int32_t First, int32_t Last) {
  auto range = std::make_unique<TRange>(First, Last);
  return Add(range);  // a refused range is released with `range`
}

bool TRangeList::Covers(int32_t First, int32_t Last) const {
  int index;
  if (Find(First, index)) return Items(index)->Value >= Last;
  // Ranges that begin before First, nearest first: one ending inside the
  // stretch is passed over, since an earlier, longer one may still cover it.
  for (int i = index - 1; i >= 0; --i) {
    const TRange* r = Items(i);
    if (!r) continue;
    if (r->Value < First) return false;
    if (r->Value >= Last) return true;
  }
  return false;
}

int TRangeList::NextAssigned(int& Index) const {
  for (int i = std::max(Index + 1, 0); i < Count(); ++i)
    if (Items(i)) return Index = i;
  return Index = -1;
}

}  // namespace quor
