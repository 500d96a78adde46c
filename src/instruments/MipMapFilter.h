// A sample channel stored as a pyramid of half-rate levels with guard frames, so
// the resampler can play any pitch from a level that needs no further filtering.
// Level 0 is written by loading (FillSample) or by the streaming thread, which
// publishes a block with SetFilled; the audio thread checks IsFilled before reading.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quor {

// 2^x and 10^x as e^(x ln 2) and e^(x ln 10) in extended precision.
long double Pow2(long double x);
long double Pow10(long double x);
// The largest integer not above x for non-integral x (round-to-nearest of x - 0.5-).
int64_t RoundDown(long double x);

// One level's frames with guard frames before and after.
class TableData {
 public:
  std::vector<float> Buffer;
  float* Data = nullptr;  // first real frame: Buffer.data() + guard before
};

class MipMapFlt {
 public:
  // Guard frames the level filter needs around every level.
  static constexpr int LevelGuard = 80;

  MipMapFlt();
  virtual ~MipMapFlt();
  MipMapFlt(const MipMapFlt&) = delete;
  MipMapFlt& operator=(const MipMapFlt&) = delete;

  // Sizes the levels for a sample of `length` frames (guards at least 80).
  void Init(int32_t length, int32_t guardBefore, int32_t guardAfter, int32_t levelCount);
  // Copies the missing part of level 0 from source; builds the levels once complete.
  // Returns true while frames are still missing.
  bool FillSample(const float* source, int32_t count);
  bool CheckCompleted();
  // Publishes n frames of level 0 written directly (streaming), both channels.
  void SetFilled(int32_t n);
  void ResetFill();
  bool IsFilled() const;

  int32_t SampleLength() const { return FLength.load(std::memory_order_acquire); }
  int32_t LevelLength(int32_t level) const;
  float* LevelData(int32_t level) const { return FLevels[level]->Data; }
  float* RightData() const { return Right ? Right->LevelData(0) : nullptr; }
  int32_t LevelCount() const { return FLevelCount; }
  int32_t GuardBefore() const { return FGuardBefore; }
  int32_t GuardAfter() const { return FGuardAfter; }
  int32_t Filled() const { return FFilled.load(std::memory_order_acquire); }

  // Second channel of a stereo sample, same shape as this one.
  std::unique_ptr<MipMapFlt> Right;

 private:
  void AllocLevels();
  void BuildLevel(int32_t level);

  std::vector<std::unique_ptr<TableData>> FLevels;
  std::atomic<int32_t> FLength{-1};
  std::atomic<int32_t> FFilled{0};
  int32_t FGuardBefore = LevelGuard;
  int32_t FGuardAfter = LevelGuard;
  int32_t FLevelCount = 0;
};

}  // namespace quor
