#include "instruments/MipMapFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "instruments/ResamplerTables.h"

namespace quor {

long double Pow2(long double x) { return std::exp(x * std::log(2.0L)); }
long double Pow10(long double x) { return std::exp(x * std::log(10.0L)); }
int64_t RoundDown(long double x) {
  return static_cast<int64_t>(std::nearbyint(x - 0.4999999999999999L));
}

MipMapFlt::MipMapFlt() = default;
MipMapFlt::~MipMapFlt() = default;

void MipMapFlt::Init(int32_t length, int32_t guardBefore, int32_t guardAfter,
                     int32_t levelCount) {
  FLength.store(std::max(length, 0), std::memory_order_release);
  FGuardBefore = std::max(LevelGuard, guardBefore);
  FGuardAfter = std::max(LevelGuard, guardAfter);
  FFilled.store(0, std::memory_order_release);
  // Level 0 always exists; past 31 levels every level is one frame anyway.
  FLevelCount = std::clamp(levelCount, 1, 32);
  AllocLevels();
  CheckCompleted();
}

int32_t MipMapFlt::LevelLength(int32_t level) const {
  int64_t len = std::max(SampleLength(), 0);
  return static_cast<int32_t>((len + (int64_t{1} << level) - 1) >> level);
}

void MipMapFlt::AllocLevels() {
  FLevels.resize(FLevelCount);
  for (int32_t i = 0; i < FLevelCount; ++i) {
    if (!FLevels[i]) FLevels[i] = std::make_unique<TableData>();
    TableData& t = *FLevels[i];
    t.Buffer.assign(static_cast<size_t>(FGuardBefore) + LevelLength(i) + FGuardAfter, 0.0f);
    t.Data = t.Buffer.data() + FGuardBefore;
  }
}

bool MipMapFlt::FillSample(const float* source, int32_t count) {
  int32_t filled = Filled();
  int32_t n = std::clamp(SampleLength() - filled, 0, std::max(count, 0));
  float* dest = LevelData(0) + filled;
  if (n > 0 && source != dest) std::memmove(dest, source, sizeof(float) * n);
  FFilled.store(filled + n, std::memory_order_release);
  return CheckCompleted();
}

bool MipMapFlt::CheckCompleted() {
  if (Filled() != SampleLength()) return true;
  for (int32_t i = 1; i < FLevelCount; ++i) BuildLevel(i);
  return false;
}

// Output k of level i is the level filter centred on frame 2k of level i - 1; the
// 20 outputs on each side of the data land in the guards, where the interpolator
// reads them.
void MipMapFlt::BuildLevel(int32_t level) {
  const float* x = LevelData(level - 1);
  float* y = LevelData(level);
  const float* g = LevelFilterTaps;
  int32_t len = LevelLength(level);
  for (int32_t k = -20; k < len + 20; ++k) {
    const float* c = x + 2 * k;
    float acc = g[0] * c[0];
    for (int j = 1; j < LevelFilterHalf; ++j) acc += g[j] * (c[-j] + c[j]);
    y[k] = acc;
  }
}

void MipMapFlt::SetFilled(int32_t n) {
  // The second channel first: a reader that sees this channel filled sees both.
  if (Right) Right->SetFilled(n);
  FLength.store(n, std::memory_order_release);
  FFilled.store(n, std::memory_order_release);
}

void MipMapFlt::ResetFill() {
  if (Right) Right->ResetFill();
  FFilled.store(0, std::memory_order_release);
}

bool MipMapFlt::IsFilled() const {
  return FFilled.load(std::memory_order_acquire) == FLength.load(std::memory_order_acquire);
}

}  // namespace quor
