// A stretch of the song from a start position to an end position, each a
// bar index and a tick within that bar; ranges are widened by comparing
// starts and ends as (bar, then tick) pairs.
#pragma once
#include <cstdint>

namespace quor {

struct TBarRange {
  int32_t StartBar;
  int32_t StartTick;
  int32_t EndBar;
  int32_t EndTick;
};

// Any position extends the empty range.
constexpr TBarRange kEmptyBarRange{INT32_MAX, 0, -INT32_MAX, 0};

inline void InitBarRange(TBarRange& R, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick) {
  R = TBarRange{StartBar, StartTick, EndBar, EndTick};
}
inline void SetBarRangeStart(TBarRange& R, int32_t Bar, int32_t Tick) {
  R.StartBar = Bar;
  R.StartTick = Tick;
}
inline void SetBarRangeEnd(TBarRange& R, int32_t Bar, int32_t Tick) {
  R.EndBar = Bar;
  R.EndTick = Tick;
}

namespace detail {
inline int CompareBarTick(int32_t barA, int32_t tickA, int32_t barB, int32_t tickB) {
  if (barA != barB) return barA < barB ? -1 : 1;
  return (tickA > tickB) - (tickA < tickB);
}
}  // namespace detail

// -1, 0 or 1 comparing (bar, then tick) of the starts.
inline int CompareBarRangeStart(const TBarRange& A, const TBarRange& B) {
  return detail::CompareBarTick(A.StartBar, A.StartTick, B.StartBar, B.StartTick);
}
// -1, 0 or 1 comparing (bar, then tick) of the ends.
inline int CompareBarRangeEnd(const TBarRange& A, const TBarRange& B) {
  return detail::CompareBarTick(A.EndBar, A.EndTick, B.EndBar, B.EndTick);
}

// All four fields -1.
inline void SetAreaUnset(TBarRange& R) { R = TBarRange{-1, -1, -1, -1}; }
inline bool IsAreaUnset(const TBarRange& R) { return R.StartBar < 0; }

}  // namespace quor
