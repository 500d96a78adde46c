/*
 * Turns a region's parameter blocks into envelope, LFO, vibrato and filter states, then evaluates
 * them at a frame time t. The Make functions work out stage ends and slopes up front, so
 * evaluation is a few comparisons and one line or sine. Times and rates go through the sample rate
 * in g_settings, so InitSampler has to run before a state is built, and states built earlier keep
 * the old rate's frame counts. A release function evaluates the running envelope first and then
 * switches it to its release branch.
 */
#include "instruments/SynthArticulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/EQuor.h"

namespace quor {

namespace {

TSamplerSettings g_settings;

// Stands for a time of no length: TimeCentsToFrames gives 0 here and below, and ModifyTimeCents
// with m = -1 lands exactly on it.
constexpr int64_t kMinusInfinity = INT32_MIN;
// Frames past this are beyond any note (about 3 hours at 96 kHz); sums of
// them stay inside 32 bits.
constexpr int64_t kMaxFrames = int64_t{1} << 30;

// Stage ends are sums of earlier ends and lengths, added in 64 bits and limited here before they
// are stored in 32.
int32_t ClampFrames(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// The whole amount applies at key or velocity 127. At 64 an amount of 1000 gives 503, since the
// division drops the fraction.
int64_t Scaled(int64_t amount, int32_t by) { return amount * by / 127; }

int64_t RoundToInt64(long double v) {
  if (!(v == v)) return 0;
  // Casting a value outside the int64 range is undefined, so the limit has to come before the
  // cast.
  v = std::clamp(v, -9.0e18L, 9.0e18L);
  return static_cast<int64_t>(std::nearbyint(v));
}

int32_t FramesPerRadian(int32_t frequency) {
  double hz = PitchUnitsToHz(frequency);
  // A 5 Hz LFO at 48000 Hz gives 48000 / (2 pi * 5) = 1527.9, kept as 1528. A frequency near zero
  // makes this huge, and the 1e9 cap below keeps it inside int32.
  double f = std::nearbyint(g_settings.SampleRate / (2.0 * std::numbers::pi * hz));
  if (!(f >= 1)) return 1;  // also NaN
  return static_cast<int32_t>(std::min(f, 1e9));
}

// The sine of an LFO or vibrato at t; 0 before its start delay.
double LfoValue(int32_t t, int32_t startDelay, int32_t framesPerRadian) {
  // The phase counts from the end of the delay, so the sine sets in at 0 without a jump.
  return t >= startDelay ? std::sin(double(int64_t{t} - startDelay) / framesPerRadian) : 0.0;
}

}  // namespace

double SynthDbToGain(double dB) { return dB > -96.0 ? std::pow(10.0, dB / 20.0) : 0.0; }
double SynthGainToDb(double gain) { return 20.0 * std::log10(gain); }
double HzToNote(double hz) { return 12.0 * std::log2(hz / 440.0) + 69.0; }
// Pitch units are cents times 65536, or 6553600 to a semitone: 440 Hz is note 69 and becomes
// 452198400, which PitchUnitsToHz turns back into 440.
int64_t HzToPitchUnits(double hz) { return RoundToInt64(HzToNote(hz) * 6553600.0L); }
double PitchUnitsToHz(int64_t value) { return 440.0 * std::exp2((value / 65536.0 - 6900.0) / 1200.0); }

int32_t TimeCentsToFrames(int64_t value) {
  if (value <= kMinusInfinity) return 0;
  // 78643200 is 1200 * 65536, a doubling of time: 0 means 1 s and -78643200 means 0.5 s, or 24000
  // frames at 48000 Hz.
  long double f = std::exp2(static_cast<long double>(value) / 78643200.0L) * g_settings.SampleRate;
  return static_cast<int32_t>(std::min<int64_t>(RoundToInt64(f), kMaxFrames));
}

// Moves along the logarithmic scale, not in seconds: m = 0.5 from 0 (1 s) gives 209266728, about
// 6.3 s.
int64_t ModifyTimeCents(int64_t value, double m) {
  if (m >= 0) return RoundToInt64(value + m * static_cast<long double>(kMaxTimeCents - value));
  return RoundToInt64(value + m * static_cast<long double>(value - kMinusInfinity));
}

int64_t ModifyInRange(int64_t low, int64_t high, int64_t value, double m) {
  if (m >= 0) return RoundToInt64(value + m * static_cast<long double>(high - value));
  return RoundToInt64(value + m * static_cast<long double>(value - low));
}

// NaN comes out as low, because comparisons with it are false; this depends on the argument order.
float ClampFloat(float low, float value, float high) { return std::max(low, std::min(value, high)); }

// ---- volume envelope ----

void MakeVolumeEnvelope(const TDLSEG1Params& b, int32_t key, int32_t velocity, double attackMod, double decayMod,
                        double sustainMod, double releaseMod, TVolumeEnvelopeState& s) {
  int64_t attack = ModifyTimeCents(b[1], attackMod);
  int64_t decay = ModifyTimeCents(b[3], decayMod);
  int64_t release = ModifyTimeCents(b[5], releaseMod);
  int64_t sustain = ModifyInRange(0, kSustainFull, b[4], sustainMod);
  s = TVolumeEnvelopeState{};
  s.ReleaseSlope = -96.0 / std::max(1, TimeCentsToFrames(release));
  s.DelayEnd = TimeCentsToFrames(b[0]);
  int32_t a = TimeCentsToFrames(attack + Scaled(b[6], velocity));
  s.AttackEnd = ClampFrames(int64_t{s.DelayEnd} + a);
  // Without an attack, AttackEnd is not past DelayEnd and the slope goes unused; 1.0 avoids the
  // division by zero.
  s.AttackSlope = a == 0 ? 1.0 : 1.0 / a;
  s.HoldEnd = ClampFrames(int64_t{s.AttackEnd} + TimeCentsToFrames(b[2] + Scaled(b[7], key)));
  s.DecaySlope = -96.0 / std::max(1, TimeCentsToFrames(decay + Scaled(b[8], key)));
  double S = sustain / static_cast<double>(kSustainFull);
  double sustainDb = (1.0 - S) * -96.0;
  // The decay time is that of a full 96 dB fall, so a higher sustain is reached sooner. With 48000
  // frames and 50 % sustain, -48 dB at -0.002 dB per frame puts DecayEnd 24000 frames after
  // HoldEnd.
  s.DecayEnd = ClampFrames(int64_t{s.HoldEnd} + RoundToInt64(sustainDb / s.DecaySlope));
  s.SustainGain = SynthDbToGain(sustainDb);
}

void MakeEnvelopeState(const TDLSEG1Params& block, int32_t key, int32_t velocity, TVolumeEnvelopeState& state) {
  MakeVolumeEnvelope(block, key, velocity, 0, 0, 0, 0, state);
}

double VolumeEnvelopeLevel(const TVolumeEnvelopeState& s, int32_t t) {
  // Tested first, because the stage ends keep their values after a release.
  if (s.Released) return SynthDbToGain(double(int64_t{t} - s.ReleaseStartTime) * s.ReleaseSlope + s.ReleaseStartLevel);
  if (t > s.DecayEnd) return s.SustainGain;
  if (t < s.DelayEnd) return 0;
  if (t < s.AttackEnd) return double(int64_t{t} - s.DelayEnd) * s.AttackSlope;
  if (t < s.HoldEnd) return 1;
  return SynthDbToGain(double(int64_t{t} - s.HoldEnd) * s.DecaySlope);
}

void VolumeEnvelopeRelease(TVolumeEnvelopeState& s, int32_t t) {
  // Read before the fields below change, since the level depends on them. A second release thus
  // continues from the level the first has reached. From gain 0.5, about -6 dB, silence comes
  // after some 94 % of the release time.
  double level = VolumeEnvelopeLevel(s, t);
  s.ReleaseStartTime = t;
  // A silent envelope stays silent (minus infinity dB).
  s.ReleaseStartLevel = level > 0 ? SynthGainToDb(level) : -HUGE_VAL;
  s.Released = true;
}

// ---- modulation envelope ----

void MakeModEnvelope(const TDLSEG2Params& b, int32_t key, int32_t velocity, TModEnvelopeState& s) {
  s = TModEnvelopeState{};
  s.ReleaseSlope = -1.0 / std::max(1, TimeCentsToFrames(b[5]));
  s.DelayEnd = TimeCentsToFrames(b[0]);
  int32_t a = TimeCentsToFrames(int64_t{b[1]} + Scaled(b[6], velocity));
  s.AttackEnd = ClampFrames(int64_t{s.DelayEnd} + a);
  s.AttackSlope = a == 0 ? 1.0 : 1.0 / a;
  s.HoldEnd = ClampFrames(int64_t{s.AttackEnd} + TimeCentsToFrames(int64_t{b[2]} + Scaled(b[7], key)));
  s.DecaySlope = -1.0 / std::max(1, TimeCentsToFrames(int64_t{b[3]} + Scaled(b[8], key)));
  s.SustainLevel = b[4] / static_cast<double>(kSustainFull);
  // The same rule on a linear scale: 25 % sustain and a 48000 frame decay give -0.75 / (-1 /
  // 48000) = 36000 frames.
  s.DecayEnd = ClampFrames(int64_t{s.HoldEnd} + RoundToInt64((s.SustainLevel - 1.0) / s.DecaySlope));
  s.PitchAmount = b[9] / 6553600.0;
  s.CutoffAmount = b[10] / 6553600.0;
}

namespace {
// Can fall below 0 late in a release; both callers cut that off.
double ModLevel(const TModEnvelopeState& s, int32_t t) {
  if (s.Released) return double(int64_t{t} - s.ReleaseStartTime) * s.ReleaseSlope + s.ReleaseStartLevel;
  if (t > s.DecayEnd) return s.SustainLevel;
  if (t < s.DelayEnd) return 0;
  if (t < s.AttackEnd) return double(int64_t{t} - s.DelayEnd) * s.AttackSlope;
  if (t < s.HoldEnd) return 1;
  return 1.0 + double(int64_t{t} - s.HoldEnd) * s.DecaySlope;
}
}  // namespace

double ModEnvelopeLevel(const TModEnvelopeState& s, int32_t t, double& pitch, double& cutoff) {
  double level = ModLevel(s, t);
  if (!(level > 0)) return 0;
  pitch += level * s.PitchAmount;
  cutoff += level * s.CutoffAmount;
  return level;
}

void ModEnvelopeRelease(TModEnvelopeState& s, int32_t t) {
  s.ReleaseStartLevel = static_cast<float>(std::max(0.0, ModLevel(s, t)));
  s.ReleaseStartTime = t;
  s.Released = true;
}

// ---- LFO and vibrato ----

void MakeLfoState(const TDLSLfoParams& b, TLfoState& s) {
  s.StartDelay = TimeCentsToFrames(b[1]);
  s.FramesPerRadian = FramesPerRadian(b[0]);
  s.VolumeAmount = b[2] / 655360.0;
  s.PitchAmount = b[3] / 6553600.0;
  s.CutoffAmount = b[4] / 6553600.0;
  // Controller divisors carry an extra factor of 127 (832307200 = 6553600 * 127), so a controller
  // at 127 applies the whole amount. The order here is cutoff, volume, pitch, unlike the three
  // amounts above.
  s.WheelCutoff = b[5] / 832307200.0;
  s.WheelVolume = b[6] / 83230720.0;
  s.WheelPitch = b[7] / 832307200.0;
  s.PressureVolume = b[8] / 83230720.0;
  s.PressurePitch = b[9] / 832307200.0;
}

void ApplyLfo(const TLfoState& s, int32_t t, int32_t pressure, int32_t modulation, double& gain, double& pitch,
              double& cutoff) {
  const double v = LfoValue(t, s.StartDelay, s.FramesPerRadian);
  // The depth is in dB and becomes a factor: 6 dB swings the gain between about 2.0 and 0.5.
  // During the start delay v is 0 and the factor 1.
  gain *= std::pow(10.0, v * (modulation * s.WheelVolume + s.VolumeAmount + pressure * s.PressureVolume) / 20.0);
  pitch += v * (modulation * s.WheelPitch + s.PitchAmount + pressure * s.PressurePitch);
  cutoff += v * (modulation * s.WheelCutoff + s.CutoffAmount);
}

void MakeVibratoState(const TDLSVibratoParams& b, TVibratoState& s) {
  s.StartDelay = TimeCentsToFrames(b[1]);
  s.FramesPerRadian = FramesPerRadian(b[0]);
  s.PitchAmount = b[2] / 6553600.0;
  s.WheelPitch = b[3] / 832307200.0;
  s.PressurePitch = b[4] / 832307200.0;
}

void ApplyVibrato(const TVibratoState& s, int32_t t, int32_t pressure, int32_t modulation, double& pitch) {
  const double v = LfoValue(t, s.StartDelay, s.FramesPerRadian);
  pitch += v * (modulation * s.WheelPitch + s.PitchAmount + pressure * s.PressurePitch);
}

// ---- filter parameters ----

TFilterSetting MakeVoiceFilter(const TDLSFilterParams& b, int32_t key, int32_t velocity, double cutoffMod,
                               double resonanceMod) {
  const TSamplerSettings& e = g_settings;
  TFilterSetting f;
  // The modifier moves the base cutoff alone; the key and velocity shares join afterwards and can
  // leave its range, so the limits follow the sum.
  f.Cutoff = ModifyInRange(e.FilterLow, e.FilterHigh, b[0], cutoffMod) / 6553600.0 + b[2] / 6553600.0 * key / 127.0 +
             b[3] / 6553600.0 * velocity / 127.0;
  // 22 dB of resonance gives 22 / 2 + 0.707 = 11.707.
  f.Q = ModifyInRange(0, kMaxResonance, b[1], resonanceMod) / 655360.0 / 2.0 + 0.707;
  f.Cutoff = std::min(f.Cutoff, e.MaxCutoffNote);
  if (f.Cutoff < 0) f.Cutoff = 0;
  return f;
}

TFilterSetting MakeDefaultFilter(const TDLSFilterParams& b, int32_t key, int32_t velocity) {
  TFilterSetting f;
  f.Cutoff = b[0] / 6553600.0 + b[2] / 6553600.0 * key / 127.0 + b[3] / 6553600.0 * velocity / 127.0;
  f.Q = b[1] / 655360.0 / 2.0 + 0.707;
  f.Cutoff = std::min(f.Cutoff, g_settings.MaxCutoffNote);
  return f;
}

const TDLSEG1Params& DefaultVolumeEnvelopeB() {
  static const TDLSEG1Params b = [] {
    // A copy, so the shared defaults stay as they are. The values below come to about 144 ms of
    // delay and 19 ms of attack, before velocity scaling.
    TDLSEG1Params p = DLSDefaultParams().EG1;
    p[0] = -220066112;
    p[1] = -449576960;
    return p;
  }();
  return b;
}

// ---- engine settings ----

const TSamplerSettings& SamplerSettings() { return g_settings; }

void InitSampler(int32_t sampleRate, int32_t blockSize) {
  // Thrown before anything is written, so a bad call leaves the earlier settings in place.
  if (sampleRate < 1 || blockSize < 1) throw EQuor("Invalid sample rate or block size.");
  TSamplerSettings& e = g_settings;
  e.SampleRate = sampleRate;
  e.BlockSize = blockSize;
  e.ScratchLeft.assign(static_cast<size_t>(blockSize), 0.0f);
  e.ScratchRight.assign(static_cast<size_t>(blockSize), 0.0f);
  // Per lane 2 x block inputs and a block of outputs, then 8 lanes side by side.
  e.LaneScratch.assign(static_cast<size_t>(blockSize) * (3 * kSamplerLanes + 8), 0.0f);
  e.LaneFlush.assign(static_cast<size_t>(blockSize) + 1, 0);
  e.TimePerSample = 10000000.0L / sampleRate;
  e.RatePitch = static_cast<float>(12.0 * std::log2(sampleRate / 440.0) + 69.0);
  e.MaxCutoffNote = 12.0 * std::log2(20000.0 / 440.0) + 69.0;
  e.KeyGroupCutSlope = -96.0 / (sampleRate * 18.0 / 1000.0);
  e.FadeLength = std::max(1, static_cast<int32_t>(std::nearbyint(sampleRate * 12.0 / 1000.0)));
  // Uses the rounded length, so the fade covers 96 dB in exactly FadeLength frames: 576 frames at
  // -1/6 dB each for 48000 Hz.
  e.FadeSlope = -96.0 / e.FadeLength;
  e.FilterHigh = HzToPitchUnits(20000);
  e.FilterLow = HzToPitchUnits(200);

  const TDLSArtParams& d = DLSDefaultParams();
  // These builders read SampleRate and MaxCutoffNote, so they have to follow the assignments
  // above.
  MakeEnvelopeState(d.EG1, 60, 127, e.DefaultVolumeA);
  MakeEnvelopeState(DefaultVolumeEnvelopeB(), 60, 127, e.DefaultVolumeB);
  MakeModEnvelope(d.EG2, 60, 127, e.DefaultModEnvelope);
  MakeLfoState(d.LFO, e.DefaultLfo);
  MakeVibratoState(d.Vibrato, e.DefaultVibrato);
  e.DefaultFilter = MakeDefaultFilter(d.Filter, 60, 127);
}

}  // namespace quor
