// The generated filter tables against the responses the player is built on.
#include <gtest/gtest.h>

#include <vector>

#include "DspMeasure.h"
#include "instruments/InterpolatePack.h"
#include "instruments/ResamplerTables.h"

namespace quor {
namespace {

using test::Db;

// Real response of the symmetric level filter at f (of its input rate).
double LevelResponse(double f) {
  double h = LevelFilterTaps[0];
  for (int j = 1; j < LevelFilterHalf; ++j)
    h += 2 * LevelFilterTaps[j] * std::cos(2 * std::numbers::pi * f * j);
  return h;
}

TEST(ResamplerTables, LevelFilterResponse) {
  const double first[] = {0.4900274, 0.3176380, 0.0099090, -0.1041020, -0.0097200, 0.0603720};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(LevelFilterTaps[j], first[j], 1e-6) << j;
  EXPECT_NEAR(LevelResponse(0), 1.0024, 0.0002);
  EXPECT_NEAR(LevelResponse(0.25), 0.29, 0.01);
  double passDev = 0, stop = 0;
  for (double f = 0; f <= 0.5; f += 0.0002) {
    if (f <= 0.225) passDev = std::max(passDev, std::fabs(LevelResponse(f) - 1));
    if (f >= 0.275) stop = std::max(stop, std::fabs(LevelResponse(f)));
  }
  EXPECT_LE(passDev, 0.003);
  EXPECT_LT(Db(stop), -90);
}

struct KernelCase {
  const char* Name;
  const double* K;
  int Taps;
  double Peak, FlatTo, HalfDb, StopFrom, StopDb;
};

TEST(ResamplerTables, KernelResponses) {
  const KernelCase cases[] = {
      {"24 taps", Kernel24, 24, 0.96494, 0.4, -11, 0.6, -80},
      {"12 taps", Kernel12, 12, 1.1599, 0.45, -0.9, 0.8, -85},
  };
  for (const KernelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int len = c.Taps * 64, centre = c.Taps * 32;
    // Symmetric about the centre, with K[0] (and the implied K[len]) zero.
    EXPECT_EQ(c.K[0], 0.0);
    for (int d = 1; d < centre; ++d) ASSERT_DOUBLE_EQ(c.K[centre - d], c.K[centre + d]) << d;
    EXPECT_NEAR(c.K[centre], c.Peak, 0.005);
    EXPECT_EQ(*std::max_element(c.K, c.K + len), c.K[centre]);

    // Spectrum at the 64x rate; bin b is b / 1024 of the input rate.
    const size_t n = 65536;
    std::vector<double> k(c.K, c.K + len);
    std::vector<double> m = test::Magnitudes(k, n);
    auto gain = [&](double f) { return m[size_t(std::lround(f * n / 64))] / 64; };
    double flat = 0, stop = 0;
    for (size_t b = 0; b < m.size(); ++b) {
      double f = 64.0 * double(b) / double(n), g = m[b] / 64;
      if (f <= c.FlatTo) flat = std::max(flat, std::fabs(Db(g)));
      if (f >= c.StopFrom) stop = std::max(stop, g);
    }
    EXPECT_LT(flat, 0.05);
    EXPECT_NEAR(Db(gain(0.5)), c.HalfDb, 0.25);
    EXPECT_LT(Db(stop), c.StopDb);
  }
}

// An impulse read at position t gives the kernel value at distance t from the
// centre; between phases the coefficient is blended linearly.
TEST(ResamplerTables, InterpolatorsReproduceTheirKernels) {
  std::vector<float> buf(64, 0.0f);
  float* x = buf.data() + 32;
  x[0] = 1.0f;
  const InterpPack& pack = TheInterpPack();
  struct Case {
    int Taps;
    const double* K;
  } kernels[] = {{24, Kernel24}, {12, Kernel12}};
  for (const Case& c : kernels) {
    const int centre = c.Taps * 32;
    for (int frame = -c.Taps / 2; frame <= c.Taps / 2 - 1; ++frame) {
      for (uint32_t frac : {0u, 5u << 26, 63u << 26, (17u << 26) | (1u << 25)}) {
        InterpState s;
        s.Data = x;
        s.Position = (int64_t{frame} << 32) | frac;
        // Reading at frame + u puts the impulse at distance -(frame + u).
        int i = centre + 64 * frame + int(frac >> 26);
        double blend = double(frac & 0x3FFFFFF) / 67108864.0;
        double next = i + 1 < c.Taps * 64 ? c.K[i + 1] : 0.0;
        double want = c.K[i] + blend * (next - c.K[i]);
        float got = c.Taps == 24 ? pack.Interpolate24(s) : pack.Interpolate12(s);
        ASSERT_NEAR(got, want, 2e-7) << c.Taps << " taps, frame " << frame << ", fraction " << frac;
      }
    }
  }
}

TEST(ResamplerTables, TablesAreAlignedForVectorLoads) {
  const InterpPack& pack = TheInterpPack();
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pack.RowNorm(p)) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pack.RowOvr(p)) % 16, 0u);
  }
}

}  // namespace
}  // namespace quor
