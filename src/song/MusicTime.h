// Music time and song time: ticks (768 to the quarter note) and song time
// (signed 100-ns units) joined through the tempo in beats per minute. The one
// home of these conversions; the player's tempo map uses them too.
#pragma once
#include <cstdint>

#include "platform/Rounding.h"

namespace quor {

constexpr int32_t kTicksPerQuarter = 768;
constexpr int64_t kTimeUnitsPerSecond = 10000000;

// round(6e8 / (tempo x 768) x ticks), in extended precision, ties to even.
// Ticks are 64-bit so that the distance between two 32-bit ticks fits.
inline int64_t TicksToTime(int64_t ticks, double tempo) {
  long double perTick = 6e8L / (static_cast<long double>(tempo) * 768.0L);
  return RoundEven64(perTick * static_cast<long double>(ticks));
}

// round(time x tempo x 768 / 6e8), same precision and rounding.
inline int64_t TimeToTicks(int64_t time, double tempo) {
  return RoundEven64(static_cast<long double>(time) * static_cast<long double>(tempo) * 768.0L / 6e8L);
}

}  // namespace quor
