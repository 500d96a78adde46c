#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <vector>

#include "DspMeasure.h"
#include "instruments/DspAvx2.h"
#include "instruments/ResamplerFlt.h"

namespace quor {
namespace {

constexpr int32_t Octave = 65536;
constexpr int64_t One = int64_t{1} << 32;  // one frame in 32.32

// A complete sample of `len` frames of sin(2 pi f n + phase) with `levels` levels.
std::unique_ptr<MipMapFlt> Sine(int32_t len, double f, int levels, double phase = 0) {
  auto m = std::make_unique<MipMapFlt>();
  m->Init(len, InterpPack::GuardBefore, InterpPack::GuardAfter, levels);
  std::vector<float> x(len);
  for (int32_t i = 0; i < len; ++i) x[i] = float(std::sin(2 * std::numbers::pi * f * i + phase));
  m->FillSample(x.data(), len);
  return m;
}

std::vector<float> Render(TResamplerFlt& r, int n) {
  std::vector<float> out(n);
  r.InterpolateBlock(out.data(), nullptr, n);
  return out;
}

TEST(ResamplerFlt, LevelPathAndStepOfAPitch) {
  auto sample = Sine(64, 0.1, 3);
  struct Case {
    int32_t Pitch;
    int32_t Level;
    bool Oversampling;
    int64_t Step, Level0Step;
  } cases[] = {
      {0, 0, true, One / 2, One},
      {-Octave, 0, false, One / 2, One / 2},
      {Octave, 1, true, One / 2, 2 * One},
      {2 * Octave, 2, true, One / 2, 4 * One},
      {-1, 0, false, 4294921870, 4294921870},   // 2^(-1/65536) x 2^32, output rate
      {4 * Octave, 2, true, 2 * One, 16 * One},  // beyond the last level: stays on it
  };
  TResamplerFlt r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pitch);
    r.SetSample(sample.get(), c.Pitch);
    EXPECT_EQ(r.StateA().Level, c.Level);
    EXPECT_EQ(r.StateA().Oversampling, c.Oversampling);
    EXPECT_EQ(r.StateA().Step, c.Step);
    EXPECT_EQ(r.StateA().Data, sample->LevelData(c.Level));
    EXPECT_EQ(r.StateA().LevelLength, sample->LevelLength(c.Level));
    int64_t pos, step;
    r.PosAndStep(pos, step);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(step, c.Level0Step);
  }
}

// Benchmarks can put every pitch on the 12-tap path: below the sample's pitch
// it then runs at twice the rate too, and sounds as the 24-tap path does.
TEST(ResamplerFlt, OversamplingAtAllPitches) {
  auto sample = Sine(4096, 0.05, 1);
  TResamplerFlt direct;
  direct.SetSample(sample.get(), -Octave / 3);
  const std::vector<float> want = Render(direct, 1000);
  TResamplerFlt::SetOversampleAllPitches(true);
  TResamplerFlt r;
  r.SetSample(sample.get(), -Octave / 3);
  r.SetPitch(-Octave / 2);  // no fade: the path stays
  EXPECT_FALSE(r.Fading());
  r.SetPitch(-Octave / 3);
  const std::vector<float> got = Render(r, 1000);
  TResamplerFlt::SetOversampleAllPitches(false);
  EXPECT_TRUE(r.StateA().Oversampling);
  EXPECT_EQ(r.StateA().Level, 0);
  int64_t pos, step;
  r.PosAndStep(pos, step);
  EXPECT_EQ(pos, 1000 * step);
  for (size_t i = 64; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 3e-3) << i;
}

TEST(ResamplerFlt, PlayPositionIsInLevelZeroFrames) {
  auto sample = Sine(64, 0.1, 3);
  TResamplerFlt r;
  r.SetSample(sample.get(), Octave + 5);
  r.SetPlayPos(10 * One + One / 2);
  EXPECT_EQ(r.StateA().Position, 5 * One + One / 4);
  EXPECT_EQ(r.PlayPos(), 10 * One + One / 2);
  r.SetPlayPos(-4 * One);
  EXPECT_EQ(r.PlayPos(), -4 * One);
  // Rendering advances by the step per frame.
  r.SetSample(sample.get(), 0);
  r.SetPlayPos(20 * One);
  Render(r, 7);
  EXPECT_EQ(r.PlayPos(), 27 * One);
}

// A sine through each path: the frequency is kept and nothing else appears. Sines
// go up to 0.4 of the source rate below the sample's pitch, and up to 0.225 of the
// played level's rate above it.
TEST(ResamplerFlt, SineKeepsItsFrequencyWithoutAliasing) {
  struct Case {
    double Octaves;
    double F;  // of the played level's rate
  };
  std::vector<Case> cases;
  for (double oct : {-1.0, -0.5, -0.02})
    for (double f : {0.05, 0.2, 0.4}) cases.push_back({oct, f});
  for (double oct : {0.0, 0.5, 0.9, 1.0, 1.5, 2.0, 2.9})
    for (double f : {0.05, 0.15, 0.225}) cases.push_back({oct, f});
  const int skip = 256, n = 8192;
  for (const Case& c : cases) {
    int32_t pitch = int32_t(std::lround(c.Octaves * Octave));
    int level = pitch < 0 ? 0 : pitch >> 16;
    double f0 = c.F / double(1 << level);  // cycles per level-0 frame
    double speed = std::exp2(pitch / 65536.0);
    auto sample = Sine(int32_t((skip + n) * speed) + 64, f0, 3, 0.3);
    TResamplerFlt r;
    r.SetSample(sample.get(), pitch);
    std::vector<float> out = Render(r, skip + n);
    std::vector<double> x(out.begin() + skip, out.end());
    test::SineCheck m = test::MeasureSine(x, f0 * speed);
    SCOPED_TRACE(testing::Message() << c.Octaves << " octaves, f " << c.F << ": " << m.Cents
                                    << " cents, spurs " << m.SpurDb << " dB");
    EXPECT_LT(std::fabs(m.Cents), 0.1);
    EXPECT_LT(m.SpurDb, -80);
    EXPECT_NEAR(m.Amplitude, 1.0, 0.02);
  }
}

// From 0.9 to 1.1 octaves: the next 64 frames crossfade from level 0 to level 1,
// then level 1 plays alone. Level 1 is silenced here so the fade shows as a ramp.
TEST(ResamplerFlt, LevelChangeCrossfadesOver64Frames) {
  auto sample = Sine(4096, 0.0, 2);
  std::fill_n(sample->LevelData(0) - 12, 4096 + 24, 1.0f);
  std::fill_n(sample->LevelData(1) - 12, 2048 + 24, 0.0f);
  auto start = [&](TResamplerFlt& r) {
    r.SetSample(sample.get(), int32_t(0.9 * Octave));
    r.SetPlayPos(100 * One);
    Render(r, 200);
    r.SetPitch(int32_t(1.1 * Octave));
  };
  TResamplerFlt whole;
  start(whole);
  EXPECT_EQ(whole.StateA().Level, 0);  // the change waits for the next render
  std::vector<float> out = Render(whole, 100);
  EXPECT_FALSE(whole.Fading());
  EXPECT_EQ(whole.StateA().Level, 1);
  EXPECT_NEAR(out[0], 1.0, 0.05);
  EXPECT_NEAR(out[32], 0.5, 0.05);
  for (int i = 1; i < 64; ++i) EXPECT_LT(out[i], out[i - 1] + 1e-3) << i;
  for (int i = 80; i < 100; ++i) EXPECT_LT(std::fabs(out[i]), 1e-4) << i;

  // The same frames rendered in pieces: the fade ends after exactly 64.
  TResamplerFlt parts;
  start(parts);
  std::vector<float> a = Render(parts, 63);
  EXPECT_TRUE(parts.Fading());
  std::vector<float> b = Render(parts, 1);
  EXPECT_FALSE(parts.Fading());
  std::vector<float> c = Render(parts, 36);
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(a[i], out[i], 1e-6) << i;
}

// Least-squares phase and amplitude of x[i] against the source position pos[i].
struct Fit {
  double Phase, Amplitude;
};
Fit FitSine(const std::vector<float>& x, const std::vector<double>& pos, double f, size_t from,
            size_t to) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = from; i < to; ++i) {
    double c = std::cos(2 * std::numbers::pi * f * pos[i]), s = std::sin(2 * std::numbers::pi * f * pos[i]);
    cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
  }
  double det = cc * ss - cs * cs, a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  return {std::atan2(a, b), std::hypot(a, b)};
}

// Crossing the sample's pitch switches between the 24-tap path and the
// oversampled one; the phase (against the source position) and the level stay.
TEST(ResamplerFlt, CrossingZeroChangesPathWithoutPhaseJump) {
  const double f = 0.1;
  auto sample = Sine(4096, f, 1);
  for (auto [from, to] : {std::pair{-1, 0}, std::pair{0, -1}}) {
    SCOPED_TRACE(testing::Message() << from << " -> " << to);
    TResamplerFlt r;
    r.SetSample(sample.get(), from);
    r.SetPlayPos(50 * One);
    std::vector<float> x;
    std::vector<double> pos;
    for (int i = 0; i < 1024; ++i) {
      if (i == 512) r.SetPitch(to);
      pos.push_back(double(r.PlayPos()) / double(One));
      float y;
      r.InterpolateBlock(&y, nullptr, 1);
      x.push_back(y);
    }
    EXPECT_NE(r.StateA().Oversampling, from >= 0);
    Fit before = FitSine(x, pos, f, 200, 512), after = FitSine(x, pos, f, 600, 1024);
    EXPECT_NEAR(after.Phase, before.Phase, 0.005);
    EXPECT_NEAR(after.Amplitude, before.Amplitude, 0.01);
    // No dip while the two paths are mixed.
    Fit during = FitSine(x, pos, f, 520, 576);
    EXPECT_NEAR(during.Amplitude, before.Amplitude, 0.01);
  }
}

TEST(ResamplerFlt, PitchAboveTheLastLevelReadsOnlyThatLevel) {
  auto sample = Sine(1 << 14, 0.01, 3);
  TResamplerFlt r;
  r.SetSample(sample.get(), 0);
  r.SetPlayPos(100 * One);
  Render(r, 64);
  r.SetPitch(4 * Octave);
  std::vector<float> out = Render(r, 200);  // through the fade onto level 2
  EXPECT_EQ(r.StateA().Level, 2);
  EXPECT_EQ(r.StateA().Data, sample->LevelData(2));
  for (float y : out) ASSERT_LT(std::fabs(y), 1.5f);
  r.SetSample(sample.get(), 4 * Octave + 3);
  EXPECT_EQ(r.StateA().Level, 2);
  Render(r, 200);
}

// The vector loops this CPU can run, each to be compared with the scalar ones.
std::vector<DspCode> VectorCodes() {
  std::vector<DspCode> codes{DspCode::Sse2};
  if (CpuHasAvx2Fma()) codes.push_back(DspCode::Avx2);
  return codes;
}

// The second channel plays from the same position with its own decimator, as if
// it were a mono sample of its own, also across a fade and on every path (the two
// channels share the interpolator's pass outside fades).
TEST(ResamplerFlt, StereoChannelsRenderIndependently) {
  auto left = Sine(8192, 0.03, 2), right = Sine(8192, 0.07, 2, 1.0);
  auto stereo = Sine(8192, 0.03, 2);
  stereo->Right = Sine(8192, 0.07, 2, 1.0);
  auto play = [](TResamplerFlt& r, std::vector<float>& l, std::vector<float>* rt) {
    r.SetPlayPos(300 * One);
    for (int32_t p : {int32_t(0.3 * Octave), int32_t(1.2 * Octave), -20000}) {
      r.SetPitch(p);
      for (int n : {150, 7}) {
        size_t at = l.size();
        l.resize(at + n);
        if (rt) rt->resize(at + n);
        r.InterpolateBlock(l.data() + at, rt ? rt->data() + at : nullptr, n);
      }
    }
  };
  std::vector<DspCode> codes = VectorCodes();
  codes.push_back(DspCode::Scalar);
  for (DspCode code : codes) {
    SCOPED_TRACE(int(code));
    TResamplerFlt rs, rl, rr;
    for (TResamplerFlt* r : {&rs, &rl, &rr}) r->SetDspCode(code);
    rs.SetSample(stereo.get(), 0);
    rl.SetSample(left.get(), 0);
    rr.SetSample(right.get(), 0);
    std::vector<float> sl, sr, ml, mr;
    play(rs, sl, &sr);
    play(rl, ml, nullptr);
    play(rr, mr, nullptr);
    ASSERT_EQ(sl.size(), ml.size());
    for (size_t i = 0; i < sl.size(); ++i) {
      ASSERT_EQ(sl[i], ml[i]) << i;
      ASSERT_EQ(sr[i], mr[i]) << i;
    }
  }
}

// Every path, with fades, path changes and blocks that are no multiple of the
// vector width: the vector loops give the scalar results within float rounding.
TEST(ResamplerFlt, VectorAndScalarCodeAgree) {
  auto sample = Sine(1 << 15, 0.11, 3);
  for (DspCode code : VectorCodes())
    for (int32_t p0 : {-Octave / 2, 0, Octave / 3, int32_t(0.9 * Octave), int32_t(2.5 * Octave)}) {
      SCOPED_TRACE(testing::Message() << "code " << int(code) << ", pitch " << p0);
      TResamplerFlt v, s;
      v.SetDspCode(code);
      s.SetDspCode(DspCode::Scalar);
      std::vector<float> ov, os;
      for (TResamplerFlt* r : {&v, &s}) {
        std::vector<float>& o = r == &v ? ov : os;
        r->SetSample(sample.get(), p0);
        r->SetPlayPos(40 * One);
        for (int n : {300, 5, 1, 13}) {
          std::vector<float> more = Render(*r, n);
          o.insert(o.end(), more.begin(), more.end());
        }
        r->SetPitch(p0 + Octave / 4 + 1000);  // a fade or a path change on the way
        for (int n : {3, 300, 7}) {
          std::vector<float> more = Render(*r, n);
          o.insert(o.end(), more.begin(), more.end());
        }
      }
      for (size_t i = 0; i < ov.size(); ++i) ASSERT_NEAR(ov[i], os[i], 2e-6) << i;
      EXPECT_EQ(v.PlayPos(), s.PlayPos());
    }
}

// Both modes, block lengths around the decimator's pipeline depth, and a stream
// split into blocks: the state carried between blocks is the scalar one.
TEST(Downsampler2Flt, VectorAndScalarAgreeAndPhaseBlockWorksInPlace) {
  std::vector<float> in(1024);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(0.37 * i) + 0.2 * std::cos(2.1 * i));
  for (DspCode code : VectorCodes()) {
    SCOPED_TRACE(int(code));
    Downsampler2Flt v, s;
    v.SetCoefs(ResamplerHalfBandCoefs);
    s.SetCoefs(ResamplerHalfBandCoefs);
    v.ClearBuffers();
    s.ClearBuffers();
    size_t at = 0;
    for (int n : {256, 1, 3, 6, 7, 12, 40}) {
      SCOPED_TRACE(n);
      std::vector<float> ov(n), os(n), pv(in.begin() + at, in.begin() + at + n), ps(n);
      v.DownsampleBlock(ov.data(), in.data() + at, n, code);
      s.DownsampleBlock(os.data(), in.data() + at, n, DspCode::Scalar);
      v.PhaseBlock(pv.data(), pv.data(), n, code);
      s.PhaseBlock(ps.data(), in.data() + at, n, DspCode::Scalar);
      for (int i = 0; i < n; ++i) ASSERT_NEAR(ov[i], os[i], 1e-6) << i;
      for (int i = 0; i < n; ++i) ASSERT_NEAR(pv[i], ps[i], 1e-6) << i;
      at += 2 * n;
    }
  }
}

// Decimators side by side, one a lane, each give what their own DownsampleBlock
// and PhaseBlock calls give: any number of lanes, frame counts that are no
// multiple of the inner loops' pieces, and flushes where a PhaseBlock ends.
TEST(Downsampler2Flt, DecimatorsSideBySideMatchEachAlone) {
  if (!CpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 and FMA";
  for (int lanes : {1, 3, 8})
    for (int n : {1, 3, 21, 256}) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, " << n << " frames");
      std::vector<Downsampler2Flt> alone(8), side(8);
      std::vector<std::vector<float>> work(8), expect(8);
      std::vector<uint16_t> flush(size_t(n) + 1, 0);
      std::vector<avx2::AllPassLanes> dec;
      for (int l = 0; l < lanes; ++l) {
        for (Downsampler2Flt* d : {&alone[l], &side[l]}) {
          d->SetCoefs(ResamplerHalfBandCoefs);
          d->ClearBuffers();
        }
        // A decimated stretch first, so chain A has a state to flush.
        std::vector<float> warm(64);
        for (size_t i = 0; i < warm.size(); ++i) warm[i] = float(std::sin(0.3 * i + l) * 1e-24);
        std::vector<float> sink(32);
        alone[l].DownsampleBlock(sink.data(), warm.data(), 32, DspCode::Avx2);
        side[l].DownsampleBlock(sink.data(), warm.data(), 32, DspCode::Avx2);
        // Lane l: decimated frames up to split, then frames at the output rate
        // in two PhaseBlocks. The values lie below the flush's own 1e-20, so its
        // rounding shows.
        const int split = (l * n) / 8, mid = (split + n) / 2;
        std::vector<float> in(2 * size_t(n)), phase(size_t(n) - split);
        for (int i = 0; i < 2 * n; ++i)
          in[size_t(i)] = float((std::sin(0.37 * i + l) + 0.2 * std::cos(2.1 * i)) * 1e-24);
        expect[l].resize(size_t(n));
        alone[l].DownsampleBlock(expect[l].data(), in.data(), split, DspCode::Avx2);
        for (int i = split; i < n; ++i) phase[size_t(i - split)] = in[size_t(2 * i)];
        for (auto [from, to] : {std::pair{split, mid}, std::pair{mid, n}}) {
          if (from == to) continue;
          alone[l].PhaseBlock(expect[l].data() + from, phase.data() + (from - split), to - from, DspCode::Avx2);
          flush[size_t(to)] |= uint16_t(1u << l);
        }
        work[l] = in;
        for (int i = split; i < n; ++i) work[l][size_t(2 * i + 1)] = 0.0f;
        dec.push_back(side[l].Lanes());
      }
      std::vector<const float*> w;
      for (int l = 0; l < lanes; ++l) w.push_back(work[l].data());
      std::vector<float> soa(8 * size_t(n));
      avx2::DecimateLanes(lanes, n, w.data(), dec.data(), flush.data(), 0, soa.data());
      for (int l = 0; l < lanes; ++l)
        for (int i = 0; i < n; ++i) ASSERT_EQ(soa[8 * size_t(i) + l], expect[l][size_t(i)]) << l << " " << i;
      // The state carried on is the decimator's own: the next block agrees too.
      std::vector<float> more(40), a(20), b(20);
      for (size_t i = 0; i < more.size(); ++i) more[i] = float(std::cos(0.5 * i) * 1e-24);
      for (int l = 0; l < lanes; ++l) {
        alone[l].DownsampleBlock(a.data(), more.data(), 20, DspCode::Avx2);
        side[l].DownsampleBlock(b.data(), more.data(), 20, DspCode::Avx2);
        ASSERT_EQ(a, b) << l;
      }
    }
}

// After an oversampled stretch the state of chain A decays in PhaseBlock to exact
// zeros well before it would reach denormals (its slowest section alone would
// still be near 1e-30 after 1000 frames).
TEST(Downsampler2Flt, PhaseBlockFlushesTinyStateToZero) {
  Downsampler2Flt d;
  d.SetCoefs(ResamplerHalfBandCoefs);
  d.ClearBuffers();
  std::vector<float> in(64, 0.0f), out(32), tail(100);
  for (size_t i = 1; i < in.size(); i += 2) in[i] = 1.0f;  // chain A only
  d.DownsampleBlock(out.data(), in.data(), 32);
  for (int block = 0; block < 11; ++block) {
    std::fill(tail.begin(), tail.end(), 0.0f);
    d.PhaseBlock(tail.data(), tail.data(), 100);
  }
  for (float y : tail) ASSERT_EQ(y, 0.0f);
}

}  // namespace
}  // namespace quor
