/*
 * Writes the non-zero modifiers as index and value pairs in a tagged chunk, and reads such pairs
 * back from the chunk's body.
 */
#include "instruments/ParamModifiers.h"

#include <cstring>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"

namespace quor {

void WriteParamModifiers(const TParamModifiers& modifiers, TStream& stream) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  w.Bytes("pmdf", 4);
  // Holds the place of the size, which is patched in once the pairs are counted.
  w.U32(0);
  w.Bytes("Quor", 4);
  for (int i = 0; i < kParamModifierCount; ++i) {
    if (modifiers[static_cast<size_t>(i)] == 0.0) continue;
    w.I32(i);
    w.F32(static_cast<float>(modifiers[static_cast<size_t>(i)]));
  }
  // Twelve bytes are id, size and tag alone. Two modifiers make 28 bytes and a stored size of 20.
  if (bytes.size() == 12) return;
  // 4 + 8 per pair: always even, so no pad byte follows.
  w.PatchU32(4, static_cast<uint32_t>(bytes.size() - 8));
  stream.WriteBuffer(bytes.data(), bytes.size());
}

bool ReadParamModifiers(std::span<const uint8_t> body, std::vector<std::pair<int32_t, float>>& pairs) {
  pairs.clear();
  if (body.size() <= 4 || std::memcmp(body.data(), "Quor", 4) != 0) return false;
  for (size_t at = 4; at + 8 <= body.size(); at += 8) {
    TByteReader c(body.subspan(at, 8));
    const int32_t index = c.I32();
    const float value = c.F32();
    pairs.emplace_back(index, value);
  }
  return true;
}

}  // namespace quor
