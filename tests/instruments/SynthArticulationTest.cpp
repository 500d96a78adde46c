#include "instruments/SynthArticulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "instruments/SynthFilter.h"
#include "platform/EQuor.h"

namespace quor {
namespace {

// Time cents (x 65536) of s seconds.
int32_t Tc(double s) { return static_cast<int32_t>(std::lround(std::log2(s) * 78643200.0)); }
constexpr int32_t kInf = kDLSMinusInfinity;

class SynthArticulationTest : public ::testing::Test {
 protected:
  void SetUp() override { InitSampler(48000, 256); }
  // delay, attack, hold, decay, sustain, release, vel->attack, key->hold, key->decay
  static TDLSEG1Params Eg1(int32_t delay, int32_t attack, int32_t hold, int32_t decay, int32_t sustain,
                           int32_t release, int32_t velToAttack = 0) {
    return {delay, attack, hold, decay, sustain, release, velToAttack, 0, 0};
  }
};

TEST_F(SynthArticulationTest, EngineSettingsFollowTheRate) {
  const TSamplerSettings& e = SamplerSettings();
  EXPECT_EQ(e.SampleRate, 48000);
  EXPECT_EQ(e.ScratchLeft.size(), 256u);
  EXPECT_EQ(e.TimePerSample, 10000000.0L / 48000);
  EXPECT_FLOAT_EQ(e.RatePitch, static_cast<float>(12 * std::log2(48000 / 440.0) + 69));
  EXPECT_NEAR(e.MaxCutoffNote, 135.0762, 1e-4);
  EXPECT_DOUBLE_EQ(e.KeyGroupCutSlope, -96.0 / 864);
  EXPECT_EQ(e.FadeLength, 576);
  EXPECT_DOUBLE_EQ(e.FadeSlope, -96.0 / 576);
  EXPECT_EQ(e.FilterHigh, std::llround((12 * std::log2(20000 / 440.0) + 69) * 6553600));
  EXPECT_EQ(TimeCentsToFrames(kMaxTimeCents), 40 * 48000);
  // Envelope B: about 0.144 s of delay and 0.019 s of attack.
  EXPECT_NEAR(e.DefaultVolumeB.DelayEnd, 0.144 * 48000, 48);
  EXPECT_NEAR(e.DefaultVolumeB.AttackEnd - e.DefaultVolumeB.DelayEnd, 0.019 * 48000, 20);
  EXPECT_EQ(e.DefaultVolumeA.DelayEnd, 0);
  EXPECT_EQ(VolumeEnvelopeLevel(e.DefaultVolumeA, 0), 1.0);
  EXPECT_EQ(e.DefaultLfo.FramesPerRadian, 1528);  // 5 Hz
  EXPECT_NEAR(e.DefaultFilter.Cutoff, 135.07, 1e-3);
  EXPECT_THROW(InitSampler(0, 256), EQuor);
}

TEST_F(SynthArticulationTest, ModifiersMoveTowardTheirEnds) {
  struct Case {
    int64_t v;
    double m;
    int64_t want;
  } cases[] = {
      {Tc(1), 0, Tc(1)},  {Tc(1), 1, kMaxTimeCents}, {Tc(1), -1, kInf},
      {kInf, 0.5, kInf + (kMaxTimeCents - kInf) / 2}, {0, -0.5, kInf / 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ModifyTimeCents(c.v, c.m), c.want) << c.v << " " << c.m;
  EXPECT_EQ(ModifyInRange(0, 100, 40, 0.5), 70);
  EXPECT_EQ(ModifyInRange(0, 100, 40, -0.5), 20);
  EXPECT_EQ(ClampFloat(0, 2, 1), 1);
  EXPECT_EQ(SynthDbToGain(-96), 0);
  EXPECT_NEAR(SynthDbToGain(-6), 0.501187, 1e-6);
}

TEST_F(SynthArticulationTest, VolumeEnvelopeClosedForms) {
  TVolumeEnvelopeState s;
  // An attack of minus infinity: full level at the delay end.
  MakeEnvelopeState(Eg1(Tc(0.01), kInf, kInf, kInf, kSustainFull, kInf), 60, 127, s);
  EXPECT_EQ(s.DelayEnd, 480);
  EXPECT_EQ(s.AttackSlope, 1.0);
  EXPECT_EQ(VolumeEnvelopeLevel(s, 479), 0.0);
  EXPECT_EQ(VolumeEnvelopeLevel(s, 480), 1.0);

  // A linear attack, a hold, then a decay to 0 % that ends exactly at 0.
  MakeEnvelopeState(Eg1(kInf, Tc(0.1), Tc(0.05), Tc(1), 0, Tc(0.5)), 60, 127, s);
  EXPECT_EQ(s.AttackEnd, 4800);
  EXPECT_DOUBLE_EQ(VolumeEnvelopeLevel(s, 1200), 0.25);
  EXPECT_EQ(VolumeEnvelopeLevel(s, 4800 + 2399), 1.0);
  EXPECT_EQ(s.HoldEnd, 7200);
  EXPECT_NEAR(SynthGainToDb(VolumeEnvelopeLevel(s, 7200 + 24000)), -48.0, 1e-9);
  EXPECT_EQ(s.DecayEnd, 7200 + 48000);
  EXPECT_EQ(VolumeEnvelopeLevel(s, s.DecayEnd + 1), 0.0);
  EXPECT_EQ(s.SustainGain, 0.0);

  // Sustain 50 %: the decay stops at -48 dB.
  MakeEnvelopeState(Eg1(kInf, kInf, kInf, Tc(1), kSustainFull / 2, kInf), 60, 127, s);
  EXPECT_EQ(s.DecayEnd, 24000);
  EXPECT_NEAR(SynthGainToDb(VolumeEnvelopeLevel(s, 30000)), -48.0, 1e-9);
}

TEST_F(SynthArticulationTest, ReleaseModifiersAndReleaseDuringDelay) {
  TVolumeEnvelopeState s;
  const TDLSEG1Params b = Eg1(kInf, kInf, kInf, kInf, kSustainFull, Tc(1));
  MakeVolumeEnvelope(b, 60, 127, 0, 0, 0, 1, s);
  EXPECT_DOUBLE_EQ(s.ReleaseSlope, -96.0 / (40 * 48000));
  MakeVolumeEnvelope(b, 60, 127, 0, 0, 0, -1, s);
  EXPECT_DOUBLE_EQ(s.ReleaseSlope, -96.0);
  VolumeEnvelopeRelease(s, 1000);
  EXPECT_EQ(VolumeEnvelopeLevel(s, 1000), 1.0);
  EXPECT_EQ(VolumeEnvelopeLevel(s, 1001), 0.0);  // gone within one frame

  MakeEnvelopeState(Eg1(Tc(0.5), Tc(0.1), kInf, kInf, kSustainFull, Tc(1)), 60, 127, s);
  VolumeEnvelopeRelease(s, 100);
  for (int32_t t : {100, 200, 30000, 100000}) EXPECT_EQ(VolumeEnvelopeLevel(s, t), 0.0) << t;
}

TEST_F(SynthArticulationTest, VelocityScalesTheAttack) {
  TVolumeEnvelopeState s;
  // One octave of time cents at full velocity doubles the attack.
  const TDLSEG1Params b = Eg1(kInf, Tc(0.1), kInf, kInf, kSustainFull, kInf, 78643200);
  struct Case {
    int32_t velocity;
    int32_t frames;
  } cases[] = {{127, 9600}, {0, 4800}, {64, static_cast<int32_t>(std::lround(4800 * std::exp2(64 / 127.0)))}};
  for (const Case& c : cases) {
    MakeEnvelopeState(b, 60, c.velocity, s);
    EXPECT_NEAR(s.AttackEnd, c.frames, 1) << c.velocity;
  }
  MakeVolumeEnvelope(Eg1(kInf, Tc(0.1), kInf, kInf, kSustainFull, kInf), 60, 127, 1, 0, 0, 0, s);
  EXPECT_EQ(s.AttackEnd, 40 * 48000);
}

TEST_F(SynthArticulationTest, ModulationEnvelopeBendsPitchAndCutoff) {
  TModEnvelopeState s;
  // delay, attack, hold, decay, sustain, release, scalings, ->pitch 12 st, ->cutoff -24 st
  const TDLSEG2Params b = {kInf, Tc(0.1), kInf, Tc(1), kSustainFull / 2, Tc(0.5), 0, 0, 0, 78643200, -157286400};
  MakeModEnvelope(b, 60, 127, s);
  double pitch = 60, cutoff = 100;
  EXPECT_DOUBLE_EQ(ModEnvelopeLevel(s, 2400, pitch, cutoff), 0.5);
  EXPECT_DOUBLE_EQ(pitch, 66);
  EXPECT_DOUBLE_EQ(cutoff, 88);
  EXPECT_EQ(s.DecayEnd, 4800 + 24000);  // a linear fall to 50 %
  pitch = cutoff = 0;
  EXPECT_DOUBLE_EQ(ModEnvelopeLevel(s, 100000, pitch, cutoff), 0.5);
  ModEnvelopeRelease(s, 100000);
  EXPECT_DOUBLE_EQ(ModEnvelopeLevel(s, 100000 + 6000, pitch, cutoff), 0.25);
  pitch = cutoff = 0;
  EXPECT_EQ(ModEnvelopeLevel(s, 100000 + 24000, pitch, cutoff), 0.0);  // below 0 counts as 0
  EXPECT_EQ(pitch, 0);
  EXPECT_EQ(cutoff, 0);
}

TEST_F(SynthArticulationTest, LfoAndVibratoValues) {
  TLfoState lfo;
  TDLSLfoParams b{};
  b[0] = -55791972;  // 5 Hz
  b[1] = Tc(0.5);
  b[2] = 3 * 655360;         // 3 dB
  b[3] = 50 * 65536;         // half a semitone
  b[4] = 200 * 65536;        // 2 semitones of cutoff
  b[7] = 83230720;           // 0.1 semitone per wheel step
  b[9] = 2 * 83230720;       // 0.2 per pressure step
  MakeLfoState(b, lfo);
  EXPECT_EQ(lfo.StartDelay, 24000);
  EXPECT_EQ(lfo.FramesPerRadian, 1528);
  double gain = 1, pitch = 60, cutoff = 100;
  ApplyLfo(lfo, 23999, 10, 20, gain, pitch, cutoff);
  EXPECT_EQ(gain, 1);
  EXPECT_EQ(pitch, 60);
  const int32_t t = 24000 + 2000;
  const double v = std::sin(2000.0 / 1528);
  ApplyLfo(lfo, t, 10, 20, gain, pitch, cutoff);
  EXPECT_NEAR(gain, std::pow(10.0, v * 3 / 20), 1e-12);
  EXPECT_NEAR(pitch, 60 + v * (20 * 0.1 + 0.5 + 10 * 0.2), 1e-12);
  EXPECT_NEAR(cutoff, 100 + v * 2, 1e-12);

  TVibratoState vib;
  MakeVibratoState({-55791972 + 78643200, kInf, 25 * 65536, 83230720, 0}, vib);  // 10 Hz
  EXPECT_EQ(vib.FramesPerRadian, 764);
  pitch = 0;
  ApplyVibrato(vib, 500, 0, 127, pitch);
  EXPECT_NEAR(pitch, std::sin(500.0 / 764) * (12.7 + 0.25), 1e-12);
  // A frequency far above the rate still gives a usable state.
  MakeVibratoState({1500000000, kInf, 0, 0, 0}, vib);
  EXPECT_EQ(vib.FramesPerRadian, 1);
}

TEST_F(SynthArticulationTest, FilterParametersAndLimits) {
  // cutoff note 100, Q from 12 dB, key and velocity scalings of 12 semitones each
  const TDLSFilterParams b = {100 * 6553600, 120 * 65536, 12 * 6553600, 12 * 6553600};
  TFilterSetting f = MakeDefaultFilter(b, 127, 0);
  EXPECT_DOUBLE_EQ(f.Cutoff, 112);
  EXPECT_DOUBLE_EQ(f.Q, 6 + 0.707);
  f = MakeVoiceFilter(b, 0, 127, 0, -1);
  EXPECT_DOUBLE_EQ(f.Cutoff, 112);
  EXPECT_DOUBLE_EQ(f.Q, 0.707);
  f = MakeVoiceFilter(b, 0, 0, 1, 1);
  EXPECT_NEAR(f.Cutoff, SamplerSettings().MaxCutoffNote, 1e-6);
  EXPECT_DOUBLE_EQ(f.Q, 11 + 0.707);
  // The value that means no filter stops at the highest cutoff note.
  f = MakeVoiceFilter({1000000000, 0, 0, 0}, 60, 100, 0, 0);
  EXPECT_DOUBLE_EQ(f.Cutoff, SamplerSettings().MaxCutoffNote);
  EXPECT_GE(f.Cutoff, 135.0);
  f = MakeVoiceFilter({-100 * 6553600, 0, 0, 0}, 60, 100, 0, 0);
  EXPECT_EQ(f.Cutoff, 0);
}

// The cookbook low-pass for frequency hz at rate fs.
void ExpectCookbook(const TVoiceFilter& f, double w, double q) {
  const double alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  EXPECT_NEAR(f.b0, (1 - std::cos(w)) / 2 / a0, 1e-12);
  EXPECT_NEAR(f.b1, (1 - std::cos(w)) / a0, 1e-12);
  EXPECT_NEAR(f.b2, f.b0, 1e-15);
  EXPECT_NEAR(f.c1, 2 * std::cos(w) / a0, 1e-12);
  EXPECT_NEAR(f.c2, -(1 - alpha) / a0, 1e-12);
}

TEST_F(SynthArticulationTest, BiquadCoefficientsAndProcessing) {
  TVoiceFilter f;
  const double rp = SamplerSettings().RatePitch;
  VoiceFilterInit(f, 100, 2, rp);
  // The rate pitch is a single float, so the ratio comes from it.
  ExpectCookbook(f, 2 * std::numbers::pi * std::exp2((100 - rp) / 12), 2);
  EXPECT_NEAR(std::exp2((100 - rp) / 12), 440 * std::exp2(31 / 12.0) / 48000, 1e-6);

  // Direct form I on both channels, each with its own state.
  std::vector<float> l(64, 0), r(64, 0);
  l[0] = 1;
  r[1] = 2;
  VoiceFilterProcess(f, l.data(), r.data(), 64);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 64; ++i) {
    double x = i == 0 ? 1 : 0;
    double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 + f.c1 * y1 + f.c2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    EXPECT_NEAR(l[static_cast<size_t>(i)], y, 1e-6) << i;
    if (i < 63) EXPECT_NEAR(r[static_cast<size_t>(i) + 1], 2 * y, 1e-5) << i;
  }
  // A new cutoff keeps the state; Init clears it.
  VoiceFilterSetCutoff(f, 90, 2, rp);
  EXPECT_NE(f.y1[0], 0);
  VoiceFilterInit(f, 90, 2, rp);
  EXPECT_EQ(f.y1[0], 0);
  EXPECT_EQ(f.x1[1], 0);
}

// The vector loop against the scalar one: noise through a resonant filter in
// blocks of uneven length with the cutoff moving between them, the state
// carried from block to block; a channel filtered alone and beside another
// gets the same values.
TEST_F(SynthArticulationTest, VectorFilterMatchesScalar) {
  if (!CpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const double rp = SamplerSettings().RatePitch;
  constexpr int kFrames = 3000;
  std::vector<float> noise(2 * kFrames);
  uint32_t seed = 7;
  for (float& v : noise) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
  struct TRun {
    std::vector<float> l, r;
  };
  auto run = [&](DspCode code, bool stereo) {
    TVoiceFilter f;
    VoiceFilterInit(f, 80, 6, rp);
    TRun out{std::vector<float>(noise.begin(), noise.begin() + kFrames),
             std::vector<float>(noise.begin() + kFrames, noise.end())};
    int at = 0;
    for (int k = 0; at < kFrames; ++k) {
      const int n = std::min(kFrames - at, 1 + (k * 97) % 300);
      VoiceFilterSetCutoff(f, 60 + (k % 7) * 8, 6, rp);
      VoiceFilterProcess(f, out.l.data() + at, stereo ? out.r.data() + at : nullptr, n, code);
      at += n;
    }
    return out;
  };
  const TRun scalar = run(DspCode::Scalar, true), vec = run(DspCode::Vector, true), mono = run(DspCode::Vector, false);
  double peak = 0, err = 0;
  for (size_t i = 0; i < kFrames; ++i) {
    peak = std::max({peak, double(std::fabs(scalar.l[i])), double(std::fabs(scalar.r[i]))});
    err = std::max({err, double(std::fabs(scalar.l[i] - vec.l[i])), double(std::fabs(scalar.r[i] - vec.r[i]))});
    ASSERT_EQ(vec.l[i], mono.l[i]) << i;
  }
  EXPECT_GT(peak, 1.0);  // the resonance rings well above the input
  EXPECT_LT(err, peak * 1e-5);
}

TEST_F(SynthArticulationTest, CutoffStopsAtFortyFivePercentOfTheRate) {
  InitSampler(22050, 128);
  TVoiceFilter f;
  VoiceFilterInit(f, 135, 0.707, SamplerSettings().RatePitch);
  ExpectCookbook(f, 2 * std::numbers::pi * 0.45, 0.707);
  // Stable: a long run of full-scale noise stays bounded.
  std::vector<float> x(22050);
  uint32_t seed = 1;
  for (float& v : x) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
  VoiceFilterProcess(f, x.data(), nullptr, static_cast<int32_t>(x.size()));
  for (float v : x) ASSERT_LT(std::fabs(v), 4.0f);
}

}  // namespace
}  // namespace quor
