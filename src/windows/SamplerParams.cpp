/*
 * Converts the sampler editor's parameters between three scales: the stored fixed-point value, the
 * value shown to the user and the slider position. A table row per index gives the conversion and
 * the stored range, and ClampStored applies that range in both directions. Edits pass through
 * StoredFromShown or StoredFromSlider to SetRegionParam; display runs from RegionParamValue
 * through ShownText or SliderFromStored. The table order and the index ranges in RegionParam must
 * agree, since the index is the only link between them.
 */
#include "windows/SamplerParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "instruments/DLSClass.h"
#include "instruments/SharedRegionValues.h"
#include "platform/Rounding.h"

namespace quor::windows {

namespace {

// A doubling in seconds is 1200 time cents of 65536 each, so 2 seconds is stored as 78643200 and
// half a second as -78643200.
constexpr double kTimeUnit = 78643200;   // time cents x 65536 / 1200 x 1200
constexpr double kPercentUnit = 65536000;
constexpr double kCentUnit = 65536;
constexpr double kLevelUnit = 655360;
constexpr double kCutoffUnit = 6553600;
// One slider step of pan; the shown value counts two steps as one, so 32768000 is slider 100 and
// shown 50.
constexpr double kPanUnit = 327680;

// NaN is caught first because std::clamp cannot order it, and the clamp comes before the cast
// because converting an out-of-range floating value to int32_t is undefined. The INT32_MIN for NaN
// becomes the parameter's lower end in ClampStored.
int32_t Clamp32(long double v) {
  if (std::isnan(v)) return INT32_MIN;
  return static_cast<int32_t>(std::clamp<long double>(RoundEvenL(v), INT32_MIN, INT32_MAX));
}

int32_t TimeStored(double seconds) { return Clamp32(std::log2(static_cast<long double>(seconds)) * kTimeUnit); }
// 440 Hz is 6900 cents and an octave adds 1200, so 880 Hz gives 8100 cents, stored as 530841600.
int32_t FrequencyStored(double hz) {
  return Clamp32((std::log2(static_cast<long double>(hz) / 440) * 1200 + 6900) * kCentUnit);
}
// Counts in semitones with a unit one hundred times larger, so it lands on the same scale as
// FrequencyStored: 880 Hz is semitone 81, again 530841600.
int32_t CutoffStored(double hz) { return Clamp32((std::log2(static_cast<long double>(hz) / 440) * 12 + 69) * kCutoffUnit); }

// Rows stand in the order RegionParam maps them: 0-8 EG1, 9-19 EG2, 20-30 LFO, 31-35 Vibrato,
// 36-39 Filter, 40 Pan. A row inserted here shifts the later parameters onto other fields unless
// RegionParam changes with it.
std::array<TSamplerParamInfo, kSamplerParamCount> MakeTable() {
  // Read as a signed number this is -13484 x 65536, about 0.0004 seconds; zero seconds has no
  // logarithm, so the range ends here.
  const int32_t tMin = static_cast<int32_t>(0xCB540000u);
  const int32_t tA = TimeStored(40), tB = TimeStored(16), tC = TimeStored(10);
  const int32_t cents = 78643200;
  const int32_t fMin = FrequencyStored(0.1), fMax = FrequencyStored(20);
  using C = TParamConv;
  auto time = [&](const char* n, int32_t hi, bool vertical, bool staticText, int flag) {
    return TSamplerParamInfo{n, C::Time, tMin, hi, vertical, staticText, flag};
  };
  auto cent = [&](const char* n, bool vertical = false, int flag = -1) {
    return TSamplerParamInfo{n, C::Cents, -cents, cents, vertical, false, flag};
  };
  auto level = [&](const char* n, int32_t hi) { return TSamplerParamInfo{n, C::Level, 0, hi, false, false, -1}; };
  const int32_t l12 = 7864320, l22 = 14417920;
  return {{
      time("EG1_delay", tA, true, false, 0),
      time("EG1_attack", tA, true, false, 0),
      time("EG1_hold", tA, true, false, 0),
      time("EG1_decay", tA, true, false, 0),
      {"EG1_sustain", C::Percent, 0, 65536000, true, false, 0},
      time("EG1_release", tA, true, false, 0),
      time("EG1_VelToAttack", tB, false, true, 0),
      time("EG1_KeyToHold", tB, false, true, 0),
      time("EG1_KeyToDecay", tB, false, true, 0),
      time("EG2_delay", tA, true, false, 1),
      time("EG2_attack", tA, true, false, 1),
      time("EG2_hold", tA, true, false, 1),
      time("EG2_decay", tA, true, false, 1),
      {"EG2_sustain", C::Percent, 0, 65536000, true, false, 1},
      time("EG2_release", tA, true, false, 1),
      time("EG2_VelToAttack", tB, false, true, 1),
      time("EG2_KeyToHold", tB, false, true, 1),
      time("EG2_KeyToDecay", tB, false, true, 1),
      cent("EG2_Pitchrange", false, 1),
      cent("EG2_ToFilterFc", false, 1),
      {"LFO1_Frequency", C::Frequency, fMin, fMax, false, false, -1},
      time("LFO1_StartDelay", tC, false, false, -1),
      level("LFO1_Attenuation", l12),
      cent("LFO1_PitchScale"),
      cent("LFO1_ToFilterFc"),
      cent("LFO1_MWToFilterFc"),
      level("LFO1_MWAttenuation", l12),
      cent("LFO1_MWPitch"),
      level("LFO1_ChanPressGain", l12),
      cent("LFO1_ChanPressPitch"),
      cent("LFO1_ChanPressToFilter"),
      {"LFO2_Frequency", C::Frequency, fMin, fMax, false, false, -1},
      time("LFO2_StartDelay", tC, false, false, -1),
      cent("LFO2_PitchScale"),
      cent("LFO2_MWPitch"),
      cent("LFO2_ChanPressPitch"),
      {"Filter_CutOff", C::Cutoff, CutoffStored(200), CutoffStored(20000), false, false, -1},
      level("Filter_Q", l22),
      cent("Filter_KeyPitchFactor"),
      cent("Filter_KeyVelocityFactor"),
      {"CHAN_Pan", C::Pan, -32768000, 32768000, false, false, -1},
  }};
}

const std::array<TSamplerParamInfo, kSamplerParamCount>& Table() {
  static const auto table = MakeTable();
  return table;
}

std::string Format(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

int32_t RoundTo32(double v) { return Clamp32(v); }

}  // namespace

const TSamplerParamInfo& SamplerParam(int index) { return Table()[static_cast<size_t>(std::clamp(index, 0, 40))]; }

int32_t ClampStored(int index, int64_t stored) {
  const TSamplerParamInfo& p = SamplerParam(index);
  return static_cast<int32_t>(std::clamp<int64_t>(stored, p.StoredMin, p.StoredMax));
}

// Zero and negative input have no logarithm, so the three logarithmic conversions answer them with
// the lower end. For a percent row 50 becomes 32768000, half of the full 65536000.
int32_t StoredFromShown(int index, double x) {
  const TSamplerParamInfo& p = SamplerParam(index);
  if (std::isnan(x)) return p.StoredMin;
  int32_t v = 0;
  switch (p.Conv) {
    case TParamConv::Time: v = x > 0 ? TimeStored(x) : p.StoredMin; break;
    case TParamConv::Percent: v = Clamp32(static_cast<long double>(x) * kPercentUnit / 100); break;
    case TParamConv::Cents: v = Clamp32(static_cast<long double>(x) * kCentUnit); break;
    case TParamConv::Frequency: v = x > 0 ? FrequencyStored(x) : p.StoredMin; break;
    case TParamConv::Level: v = Clamp32(static_cast<long double>(x) * kLevelUnit); break;
    case TParamConv::Cutoff: v = x > 0 ? CutoffStored(x) : p.StoredMin; break;
    case TParamConv::Pan: v = Clamp32(static_cast<long double>(x) * 2 * kPanUnit); break;
  }
  return ClampStored(index, v);
}

double ShownFromStored(int index, int32_t stored) {
  const TSamplerParamInfo& p = SamplerParam(index);
  const double v = ClampStored(index, stored);
  switch (p.Conv) {
    case TParamConv::Time: return std::exp2(v / kTimeUnit);
    case TParamConv::Percent: return v / kPercentUnit * 100;
    case TParamConv::Cents: return RoundEvenD(v / kCentUnit);
    case TParamConv::Frequency: return 440 * std::exp2((v / kCentUnit - 6900) / 1200);
    case TParamConv::Level: return v / kLevelUnit;
    case TParamConv::Cutoff: return RoundEvenD(440 * std::exp2((v / kCutoffUnit - 69) / 12));
    case TParamConv::Pan: return v / kPanUnit / 2;
  }
  return 0;
}

std::string ShownText(int index, int32_t stored) {
  const double x = ShownFromStored(index, stored);
  switch (SamplerParam(index).Conv) {
    case TParamConv::Time: return Format("%3.3f", x);
    case TParamConv::Percent: return Format("%2.1f", x);
    case TParamConv::Cents:
    case TParamConv::Cutoff: return std::to_string(static_cast<int64_t>(x));
    case TParamConv::Frequency: return Format("%2.2f", x);
    case TParamConv::Level:
    case TParamConv::Pan: return Format("%2.1f", x);
  }
  return {};
}

// The sign of a stored time tells whether it is above one second: 78643200 reads 1->2.000,
// -78643200 reads 0.500->1, and zero takes the second form as 1.000->1.
std::string StaticShownText(int index, int32_t stored) {
  const std::string t = ShownText(index, stored);
  return ClampStored(index, stored) > 0 ? "1->" + t : t + "->1";
}

double ShownMin(int index) { return ShownFromStored(index, SamplerParam(index).StoredMin); }
double ShownMax(int index) { return ShownFromStored(index, SamplerParam(index).StoredMax); }

// A time step is two time cents, so 78643200 sits at 600; level uses the stored value itself as
// position; the default step of 65536 gives percent 0-1000 and the remaining kinds one cent per
// step.
int32_t SliderFromStored(int index, int32_t stored) {
  const double v = ClampStored(index, stored);
  switch (SamplerParam(index).Conv) {
    case TParamConv::Time: return RoundTo32(v / 131072);
    case TParamConv::Level: return static_cast<int32_t>(v);
    case TParamConv::Pan: return RoundTo32(v / kPanUnit);
    default: return RoundTo32(v / 65536);
  }
}

// The product is formed in 64 bits because a time position of 16384 already reaches 2^31. Stored
// values between two slider steps do not survive the trip through SliderFromStored and back.
int32_t StoredFromSlider(int index, int32_t position) {
  int64_t v = position;
  switch (SamplerParam(index).Conv) {
    case TParamConv::Time: v *= 131072; break;
    case TParamConv::Level: break;
    case TParamConv::Pan: v *= 327680; break;
    default: v *= 65536; break;
  }
  return ClampStored(index, v);
}

int32_t SliderMin(int index) { return SliderFromStored(index, SamplerParam(index).StoredMin); }
int32_t SliderMax(int index) { return SliderFromStored(index, SamplerParam(index).StoredMax); }

// Subtracting the block's first index gives the place inside it: index 22 is LFO[2]. The reference
// points into the region, so it must not outlive it.
int32_t& RegionParam(TMDLSRegion& r, int index) {
  const auto i = static_cast<size_t>(std::clamp(index, 0, 40));
  if (i < 9) return r.EG1[i];
  if (i < 20) return r.EG2[i - 9];
  if (i < 31) return r.LFO[i - 20];
  if (i < 36) return r.Vibrato[i - 31];
  if (i < 40) return r.Filter[i - 36];
  return r.Pan;
}

int32_t RegionParamValue(const TMDLSRegion& r, int index) {
  return LoadShared(RegionParam(const_cast<TMDLSRegion&>(r), index));
}

void SetRegionParam(TMDLSRegion& r, int index, int32_t stored) { StoreShared(RegionParam(r, index), stored); }

}  // namespace quor::windows
