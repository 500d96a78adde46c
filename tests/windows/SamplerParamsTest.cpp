// The sampler editor's parameter table: shown -> stored -> shown at each
// range's ends and middle, the slider positions, and damaged stored values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "instruments/DLSClass.h"
#include "windows/SamplerParams.h"

namespace quor::windows {
namespace {

struct Case {
  int Index;
  double Shown;
  int32_t Stored;
  const char* Text;
  int32_t Slider;
};

TEST(SamplerParams, ShownStoredShownAndSliderPositions) {
  const Case cases[] = {
      // time A: 40 s top, 1 s middle; time B (static text) and C tops
      {1, 40, 418533456, "40.000", 3193},
      {1, 1, 0, "1.000", 0},
      {7, 16, 314572800, "1->16.000", 2400},
      {21, 10, 261247056, "10.000", 1993},
      // percent
      {4, 50, 32768000, "50.0", 500},
      {4, 100, 65536000, "100.0", 1000},
      {13, 0, 0, "0.0", 0},
      // cents
      {18, -1200, -78643200, "-1200", -1200},
      {23, 0, 0, "0", 0},
      {38, 1200, 78643200, "1200", 1200},
      // frequency
      {20, 5, -55791973, "5.00", -851},
      // level: the slider is the stored value itself
      {22, 12, 7864320, "12.0", 7864320},
      {37, 22, 14417920, "22.0", 14417920},
      {26, 6, 3932160, "6.0", 3932160},
      // cutoff: 440 Hz is key 69
      {36, 440, 69 * 6553600, "440", 6900},
      // pan
      {40, -50, -32768000, "-50.0", -100},
      {40, 0, 0, "0.0", 0},
      {40, 50, 32768000, "50.0", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    SCOPED_TRACE(c.Shown);
    const int32_t stored = StoredFromShown(c.Index, c.Shown);
    EXPECT_EQ(stored, c.Stored);
    const std::string text =
        SamplerParam(c.Index).StaticText ? StaticShownText(c.Index, stored) : ShownText(c.Index, stored);
    EXPECT_EQ(text, c.Text);
    EXPECT_NEAR(ShownFromStored(c.Index, stored), c.Shown, 1e-6 * std::max(1.0, std::fabs(c.Shown)));
    EXPECT_EQ(SliderFromStored(c.Index, stored), c.Slider);
    // Back from the slider within one slider step.
    EXPECT_EQ(SliderFromStored(c.Index, StoredFromSlider(c.Index, c.Slider)), c.Slider);
  }
}

TEST(SamplerParams, RangesAtTheEnds) {
  // The lower ends of the time kinds are about 0.4 ms; frequencies 0.1..20 Hz;
  // cutoffs 200..20000 Hz; every slider range follows the stored one.
  for (int i : {0, 6, 21}) EXPECT_EQ(SamplerParam(i).StoredMin, static_cast<int32_t>(0xCB540000u));
  EXPECT_NEAR(ShownMin(0), 0.000414, 2e-6);
  EXPECT_NEAR(ShownMin(20), 0.1, 1e-6);
  EXPECT_NEAR(ShownMax(31), 20, 1e-6);
  EXPECT_EQ(ShownMin(36), 200);
  EXPECT_EQ(ShownMax(36), 20000);
  EXPECT_EQ(ShownText(36, SamplerParam(36).StoredMax), "20000");
  for (int i = 0; i < kSamplerParamCount; ++i) {
    SCOPED_TRACE(i);
    const TSamplerParamInfo& p = SamplerParam(i);
    EXPECT_LT(p.StoredMin, p.StoredMax);
    EXPECT_EQ(SliderMin(i), SliderFromStored(i, p.StoredMin));
    EXPECT_LT(SliderMin(i), SliderMax(i));
    // Typed values beyond the limits are held at them.
    EXPECT_EQ(StoredFromShown(i, ShownMax(i) * 10 + 1e6), p.StoredMax);
    EXPECT_EQ(StoredFromShown(i, -1e12), p.StoredMin);
    EXPECT_EQ(StoredFromShown(i, std::nan("")), p.StoredMin);
  }
}

TEST(SamplerParams, DamagedStoredValuesShowClamped) {
  for (int i = 0; i < kSamplerParamCount; ++i) {
    SCOPED_TRACE(i);
    for (int32_t v : {INT32_MIN, INT32_MAX}) {
      const double x = ShownFromStored(i, v);
      EXPECT_FALSE(std::isnan(x));
      EXPECT_GE(x, ShownMin(i));
      EXPECT_LE(x, ShownMax(i));
      EXPECT_EQ(ShownText(i, v).find("nan"), std::string::npos);
      const int32_t s = SliderFromStored(i, v);
      EXPECT_GE(s, SliderMin(i));
      EXPECT_LE(s, SliderMax(i));
    }
  }
  // Level 0 and the smallest time are no positive static values.
  EXPECT_EQ(StaticShownText(6, INT32_MIN), "0.000->1");
}

TEST(SamplerParams, EachParameterHasItsOwnPlaceInTheRegion) {
  TMDLSRegion r;
  for (int i = 0; i < kSamplerParamCount; ++i) SetRegionParam(r, i, 1000 + i);
  EXPECT_EQ(r.EG1[0], 1000);
  EXPECT_EQ(r.EG1[8], 1008);
  EXPECT_EQ(r.EG2[0], 1009);
  EXPECT_EQ(r.EG2[10], 1019);
  EXPECT_EQ(r.LFO[0], 1020);
  EXPECT_EQ(r.LFO[10], 1030);
  EXPECT_EQ(r.Vibrato[0], 1031);
  EXPECT_EQ(r.Vibrato[4], 1035);
  EXPECT_EQ(r.Filter[0], 1036);
  EXPECT_EQ(r.Filter[3], 1039);
  EXPECT_EQ(r.Pan, 1040);
  for (int i = 0; i < kSamplerParamCount; ++i) EXPECT_EQ(RegionParamValue(r, i), 1000 + i);
}

}  // namespace
}  // namespace quor::windows
