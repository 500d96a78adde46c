/*
 * Finds the position of an NRPN number in one of two small tables by linear search, leaving index
 * unchanged when nothing matches.
 */
#include "song/NrpnTables.h"

#include <cstddef>

namespace quor {

namespace {

template <size_t N>
bool IndexIn(const uint8_t (&table)[N], int32_t value, int32_t& index) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) {
      index = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

}  // namespace

bool NrpnPartParamIndex(int32_t msb, int32_t lsb, int32_t& index) {
  // Testing msb first rejects other parameter groups without a search.
  return msb == 1 && IndexIn(kNrpnPartParamLsb, lsb, index);
}

bool NrpnDrumParamIndex(int32_t msb, int32_t& index) { return IndexIn(kNrpnDrumParamMsb, msb, index); }

}  // namespace quor
