#include "instruments/ParamModifiers.h"

#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"

namespace quor {

void WriteParamModifiers(const TParamModifiers& modifiers, TStream& stream) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  w.Bytes("pmdf", 4);
  w.U32(0);
  w.Bytes("Quor", 4);
  for (int i = 0; i < kParamModifierCount; ++i) {
    if (modifiers[static_cast<size_t>(i)] == 0.0) continue;
    w.I32(i);
    w.F32(static_cast<float>(modifiers[static_cast<size_t>(i)]));
  }
  if (bytes.size() == 12) return;
  // 4 + 8 per pair: always even, so no pad byte follows.
  w.PatchU32(4, static_cast<uint32_t>(bytes.size() - 8));
  stream.WriteBuffer(bytes.data(), bytes.size());
}

}  // namespace quor
