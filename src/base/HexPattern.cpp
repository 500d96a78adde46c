/*
 * Compares nibble by nibble, stopping at the first mismatch.
 */
#include "base/HexPattern.h"

namespace quor {

bool MatchHexPattern(std::string_view pattern, int32_t length, const uint8_t* bytes) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    size_t byte = i / 2;
    // Checked before the wildcard test, so even wildcards need a byte: "9.4" takes two.
    if (length < 0 || byte >= static_cast<size_t>(length)) return false;
    int want = HexPatternNibble(pattern[i]);
    if (want < 0) continue;
    int nibble = (i % 2 == 0) ? bytes[byte] >> 4 : bytes[byte] & 0x0F;
    if (nibble != want) return false;
  }
  return true;
}

}  // namespace quor
