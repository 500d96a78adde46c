// Hand-built WAV images for the tests: a "fmt " record, chunks and a form,
// little-endian, field by field.
#pragma once
#include <cstdint>
#include <vector>

#include "support/TestFiles.h"

namespace quor::test {

using TBytes = std::vector<uint8_t>;

inline void Add16(TBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Add32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AddId(TBytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// The 16 bytes every "fmt " record starts with.
inline TBytes FmtRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits) {
  TBytes b;
  Add16(b, tag);
  Add16(b, channels);
  Add32(b, rate);
  Add32(b, rate * blockAlign);
  Add16(b, blockAlign);
  Add16(b, bits);
  return b;
}

// A chunk with its pad byte; size overrides the stored size when given.
inline TBytes Chunk(const char* id, const TBytes& data, int64_t size = -1) {
  TBytes b;
  AddId(b, id);
  Add32(b, static_cast<uint32_t>(size < 0 ? data.size() : size));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

inline TBytes WaveForm(const std::vector<TBytes>& chunks) {
  TBytes body;
  AddId(body, "WAVE");
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  TBytes b;
  AddId(b, "RIFF");
  Add32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace quor::test
