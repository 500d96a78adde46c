#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "instruments/MipMapFilter.h"
#include "instruments/ResamplerTables.h"

namespace quor {
namespace {

TEST(MipMapFlt, LevelLengthsHalveRoundingUp) {
  MipMapFlt m;
  EXPECT_EQ(m.SampleLength(), -1);
  m.Init(5, 0, 0, 4);
  const int32_t want[] = {5, 3, 2, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.LevelLength(i), want[i]) << i;
  EXPECT_EQ(m.GuardBefore(), MipMapFlt::LevelGuard);
  EXPECT_EQ(m.GuardAfter(), MipMapFlt::LevelGuard);
}

TEST(MipMapFlt, FillSampleCopiesOnlyMissingFrames) {
  MipMapFlt m;
  m.Init(10, 0, 0, 2);
  std::vector<float> a(6, 1.0f), b(10, 2.0f);
  EXPECT_TRUE(m.FillSample(a.data(), 6));
  EXPECT_FALSE(m.IsFilled());
  EXPECT_FALSE(m.FillSample(b.data(), 10));  // 4 of 10 are missing
  EXPECT_TRUE(m.IsFilled());
  EXPECT_EQ(m.Filled(), 10);
  const float* d = m.LevelData(0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d[i], i < 6 ? 1.0f : 2.0f) << i;
  for (int i = 10; i < 10 + MipMapFlt::LevelGuard; ++i) ASSERT_EQ(d[i], 0.0f) << i;
  EXPECT_FALSE(m.FillSample(b.data(), 10));  // nothing left to copy
  EXPECT_EQ(d[9], 2.0f);
}

// An impulse at frame 2q + 1 of a level gives the odd taps of the level filter
// around frame q of the next level, including the 20 outputs in each guard.
TEST(MipMapFlt, LevelsAreTheLevelFilterDecimated) {
  MipMapFlt m;
  const int32_t len = 64;
  m.Init(len, 0, 0, 3);
  std::vector<float> x(len, 0.0f);
  x[21] = 1.0f;
  m.FillSample(x.data(), len);
  const float* y = m.LevelData(1);
  for (int k = -20; k < m.LevelLength(1) + 20; ++k) {
    int j = std::abs(21 - 2 * k);
    float want = j < LevelFilterHalf ? LevelFilterTaps[j] : 0.0f;
    ASSERT_FLOAT_EQ(y[k], want) << k;
  }
  EXPECT_EQ(y[-21], 0.0f);
  EXPECT_EQ(y[m.LevelLength(1) + 20], 0.0f);

  // A constant keeps the filter's DC gain in the middle of level 2.
  std::vector<float> ones(1024, 1.0f);
  m.Init(1024, 0, 0, 3);
  m.FillSample(ones.data(), 1024);
  EXPECT_NEAR(m.LevelData(2)[128], 1.0024 * 1.0024, 1e-4);
}

TEST(MipMapFlt, SetFilledMarksBothChannels) {
  MipMapFlt m;
  m.Init(4096, 12, 12, 1);
  m.Right = std::make_unique<MipMapFlt>();
  m.Right->Init(4096, 12, 12, 1);
  m.ResetFill();
  EXPECT_FALSE(m.IsFilled());
  EXPECT_FALSE(m.Right->IsFilled());
  m.SetFilled(1000);
  EXPECT_TRUE(m.IsFilled());
  EXPECT_TRUE(m.Right->IsFilled());
  EXPECT_EQ(m.SampleLength(), 1000);
  EXPECT_EQ(m.Right->SampleLength(), 1000);
  EXPECT_EQ(m.RightData(), m.Right->LevelData(0));
  m.ResetFill();
  EXPECT_FALSE(m.IsFilled());
  EXPECT_FALSE(m.Right->IsFilled());
}

TEST(MipMapFlt, NumericHelpers) {
  EXPECT_EQ(Pow2(3), 8.0L);
  EXPECT_NEAR(static_cast<double>(Pow10(-2)), 0.01, 1e-15);
  EXPECT_EQ(RoundDown(2.7L), 2);
  EXPECT_EQ(RoundDown(-2.3L), -3);
  EXPECT_EQ(RoundDown(3.0L), 3);
}

// The streaming thread writes a buffer and publishes it; the audio side reads
// it only after seeing it filled.
TEST(MipMapFltThreads, FilledBufferIsVisibleToTheReader) {
  MipMapFlt m;
  m.Init(4096, 12, 12, 1);
  m.Right = std::make_unique<MipMapFlt>();
  m.Right->Init(4096, 12, 12, 1);
  for (int round = 1; round <= 20; ++round) {
    m.ResetFill();
    std::thread writer([&] {
      for (int i = 0; i < 4096; ++i) {
        m.LevelData(0)[i] = float(round);
        m.RightData()[i] = float(-round);
      }
      m.SetFilled(4096);
    });
    while (!m.IsFilled()) std::this_thread::yield();
    double sum = 0;
    for (int i = 0; i < 4096; ++i) sum += m.LevelData(0)[i] - m.RightData()[i];
    writer.join();
    ASSERT_EQ(sum, 2.0 * 4096 * round);
  }
}

}  // namespace
}  // namespace quor
