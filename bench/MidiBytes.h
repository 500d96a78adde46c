// Bytes of a MIDI file written by hand, for the benchmarks that make their
// own files.
#pragma once
#include <cstdint>

namespace quor::bench {

// A variable-length quantity (up to 28 bits) at the end of b.
template <class TBytes>
void PutVarLength(TBytes& b, uint32_t v) {
  uint8_t t[4];
  int n = 0;
  do {
    t[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v && n < 4);
  while (n > 1) b.push_back(static_cast<typename TBytes::value_type>(t[--n] | 0x80));
  b.push_back(static_cast<typename TBytes::value_type>(t[0]));
}

}  // namespace quor::bench
