// Rounding as the program rounds everywhere: to nearest, halves to even.
#pragma once
#include <cfenv>
#include <cmath>
#include <cstdint>

namespace quor {

// Round to nearest, ties to even, independent of the current rounding mode.
inline double RoundEvenD(double x) {
  double r = std::round(x);  // ties away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}
// A tie is where the rounded value lies exactly half away (r - x is exact).
// No truncation of a long double here: on x87 each one switches the
// control word twice, which stalls the pipeline.
inline long double RoundEvenL(long double x) {
  long double r = std::round(x);
  if (std::fabs(r - x) == 0.5L) r = 2.0L * std::round(x / 2.0L);
  return r;
}

// A whole long double to an integer through a double where the double holds
// it exactly (for the same reason).
inline int64_t WholeToInt64(long double r) {
  if (std::fabs(r) < 9007199254740992.0L) return static_cast<int64_t>(static_cast<double>(r));
  return static_cast<int64_t>(r);
}

// Rounded to a 64-bit integer; values outside the range saturate, NaN gives 0.
inline int64_t RoundEven64(long double x) {
  if (std::isnan(x)) return 0;
  long double r = RoundEvenL(x);
  if (r >= 9223372036854775807.0L) return INT64_MAX;
  if (r <= -9223372036854775808.0L) return INT64_MIN;
  return WholeToInt64(r);
}
inline int32_t RoundEven32(double x) {
  if (std::isnan(x)) return 0;
  double r = RoundEvenD(x);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace quor
