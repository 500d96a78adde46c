// The resampler's loops for CPUs with AVX2 and FMA: the interpolators with eight
// outputs per reduction and the decimator's sections as a wavefront.
//
// Each all-pass section's output feeds the next section's input, so run one
// sample at a time the seven sections form a chain of dependent multiply-adds.
// Here they run as a wavefront instead: one register holds all seven, and section
// q of a chain works on a sample 2q steps behind section 0 of chain A (chain B
// starts two steps late, so both chains finish a sample in the same step). A
// section's input is then the output its predecessor made two steps before, and
// only its own recurrence y = (c x + x_prev) - c y_prev, one fused multiply-add,
// lies on the critical path from one step to the next.
#include <immintrin.h>

#include <cstdint>

#include "instruments/DspAvx2.h"
#include "instruments/InterpolatePack.h"

// Everything below is compiled for AVX2 and FMA (clang spells it otherwise).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#include "instruments/InterpolateKernels.h"

namespace quor {
namespace {

struct Avx2 {
  using T = __m256;
  static constexpr int Width = 8;
  static T Set1(float v) { return _mm256_set1_ps(v); }
  static T Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static T Load(const float* p) { return _mm256_load_ps(p); }
  static T LoadU(const float* p) { return _mm256_loadu_ps(p); }
  static void StoreU(float* p, T v) { _mm256_storeu_ps(p, v); }
  // v's values as the even ones of 16, the odd ones 0.
  static void StorePairs(float* p, T v) {
    const T lo = _mm256_unpacklo_ps(v, _mm256_setzero_ps()), hi = _mm256_unpackhi_ps(v, _mm256_setzero_ps());
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static float Sum(T v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
  static T Pair(T a, T b) { return _mm256_hadd_ps(a, b); }
  static T Finish(const T (&h)[4]) {
    T g0 = _mm256_hadd_ps(h[0], h[1]), g1 = _mm256_hadd_ps(h[2], h[3]);
    // g0 holds outputs 0-3 summed over lanes 0-3 (low half) and 4-7 (high half).
    return _mm256_add_ps(_mm256_permute2f128_ps(g0, g1, 0x20),
                         _mm256_permute2f128_ps(g0, g1, 0x31));
  }
  // The index of eight outputs in one pass: fractions in 32 bits (their carries
  // do not matter), frames from 64-bit positions.
  struct Steps {
    __m256i Frac;          // k x step, low 32 bits, k = 0..7
    __m256i Low, High;     // k x step for k = 0..3 and 4..7
    explicit Steps(int64_t step) {
      alignas(32) int64_t k64[8];
      alignas(32) int32_t k32[8];
      for (int k = 0; k < 8; ++k) {
        k64[k] = static_cast<int64_t>(static_cast<uint64_t>(k) * static_cast<uint64_t>(step));
        k32[k] = static_cast<int32_t>(k64[k]);
      }
      Frac = _mm256_load_si256(reinterpret_cast<const __m256i*>(k32));
      Low = _mm256_load_si256(reinterpret_cast<const __m256i*>(k64));
      High = _mm256_load_si256(reinterpret_cast<const __m256i*>(k64 + 4));
    }
    template <int Floats>
    void Prepare(Index<Width>& ix, uint64_t pos) const {
      __m256i u = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(pos)), Frac);
      __m256 f = _mm256_cvtepi32_ps(_mm256_and_si256(u, _mm256_set1_epi32(0x3FFFFFF)));
      _mm256_store_ps(ix.F, _mm256_mul_ps(f, _mm256_set1_ps(BlendScale)));
      __m256i row = _mm256_mullo_epi32(_mm256_srli_epi32(u, 26), _mm256_set1_epi32(Floats));
      _mm256_store_si256(reinterpret_cast<__m256i*>(ix.Row), row);
      __m256i p = _mm256_set1_epi64x(static_cast<int64_t>(pos));
      __m256 p0 = _mm256_castsi256_ps(_mm256_add_epi64(p, Low));
      __m256 p1 = _mm256_castsi256_ps(_mm256_add_epi64(p, High));
      // High halves of positions 0, 1, 4, 5 | 2, 3, 6, 7, then in order.
      __m256i frames = _mm256_castps_si256(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
      frames = _mm256_permute4x64_epi64(frames, _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_store_si256(reinterpret_cast<__m256i*>(ix.Frame), frames);
    }
  };
};

// Lanes 0-3: chain A's sections 0, 2, 4, 6; lanes 4-6: chain B's 1, 3, 5; lane 7
// is idle. Lane l works on the sample Skew[l] steps back.
constexpr int Skew[8] = {0, 2, 4, 6, 2, 4, 6, 1 << 20};
constexpr int Section[8] = {0, 2, 4, 6, 1, 3, 5, -1};
constexpr int Latency = 6;  // steps from a sample's input to its output

// The sections over one block of n outputs in n + Latency steps. Step t reads
// source values up to 2t + 1 (decimating) or t - 2 and writes dest[t - Latency],
// so dest may equal source when not decimating.
class AllPass {
 public:
  AllPass(float* dest, const float* source, int n, bool decimate, const float* coef, float* out,
          float& prevA, float& prevB)
      : FDest(dest), FSource(source), FN(n), FDecimate(decimate), FOut(out), FPrevA(prevA),
        FPrevB(prevB) {
    alignas(32) float c[8], y[8], x[8];
    for (int l = 0; l < 8; ++l) {
      int k = Section[l];
      c[l] = k >= 0 ? coef[k] : 0.0f;
      y[l] = k >= 0 ? out[k] : 0.0f;
      // A section's previous input is the previous output of the one before it.
      x[l] = k < 0 ? 0.0f : k == 0 ? prevA : k == 1 ? prevB : out[k - 2];
    }
    FC = _mm256_load_ps(c);
    FOut1 = FOut2 = _mm256_load_ps(y);
    FIn1 = _mm256_load_ps(x);
  }
  void Save() {
    alignas(32) float y[8], x[8];
    _mm256_store_ps(y, FOut1);
    _mm256_store_ps(x, FIn1);
    for (int l = 0; l < 7; ++l) FOut[Section[l]] = y[l];
    FPrevA = x[0];
    FPrevB = x[4];
  }

  void Run() {
    const int end = FN + Latency;
    int t = 0;
    for (; t < Latency && t < end; ++t) Edge(t);
    const float* src = FSource;
    // Loads of four place chain A's input in lane 3 and chain B's in lane 7.
    if (FDecimate) {
      for (; t < FN; ++t)
        Step<false>(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src + 2 * t - 2)),
                                         _mm_loadu_ps(src + 2 * t - 7), 1),
                    t);
    } else {
      for (; t < FN; ++t)
        Step<false>(_mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(src + t - 5), 1), t);
    }
    for (; t < end; ++t) Edge(t);
  }

 private:
  // One step; in carries chain A's new input in lane 3 and chain B's in lane 7.
  // Lanes outside keep (all-ones where the lane's sample lies in the block) hold
  // their state.
  template <bool Masked>
  void Step(__m256 in, int t, __m256 keep = __m256{}) {
    // Shift each half up one lane: every section takes its predecessor's output.
    __m256 x = _mm256_castsi256_ps(
        _mm256_alignr_epi8(_mm256_castps_si256(FOut2), _mm256_castps_si256(in), 12));
    __m256 y = _mm256_fnmadd_ps(FC, FOut1, _mm256_fmadd_ps(FC, x, FIn1));
    if constexpr (Masked) {
      x = _mm256_blendv_ps(FIn1, x, keep);
      y = _mm256_blendv_ps(FOut1, y, keep);
    }
    FIn1 = x;
    FOut2 = FOut1;
    FOut1 = y;
    if (t >= Latency) {
      // Chain A's last section (lane 3) plus chain B's (lane 6).
      __m128 ends = _mm256_castps256_ps128(
          _mm256_permutevar8x32_ps(y, _mm256_setr_epi32(3, 6, 3, 6, 3, 6, 3, 6)));
      _mm_store_ss(FDest + t - Latency, _mm_add_ss(ends, _mm_movehdup_ps(ends)));
    }
  }

  // A step where some section has no sample of this block.
  void Edge(int t) {
    float a = FDecimate && t < FN ? FSource[2 * t + 1] : 0.0f;  // chain A: sample t
    float b = t >= 2 && t - 2 < FN ? FSource[FDecimate ? 2 * t - 4 : t - 2] : 0.0f;  // B: t - 2
    __m256i s = _mm256_sub_epi32(
        _mm256_set1_epi32(t), _mm256_setr_epi32(Skew[0], Skew[1], Skew[2], Skew[3], Skew[4],
                                                Skew[5], Skew[6], Skew[7]));
    __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(s, _mm256_set1_epi32(-1)),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(FN), s));
    Step<true>(_mm256_setr_ps(0, 0, 0, a, 0, 0, 0, b), t, _mm256_castsi256_ps(inside));
  }

  float* FDest;
  const float* FSource;
  int FN;
  bool FDecimate;
  float* FOut;
  float& FPrevA;
  float& FPrevB;
  __m256 FC;
  __m256 FOut1, FOut2;  // section outputs of the last two steps
  __m256 FIn1;          // section inputs of the last step (each section's x_prev)
};

// Eight rows of eight floats (r[l][m]) to eight columns (c[m][l]).
inline void Transpose8(__m256 (&r)[8]) {
  __m256 t[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
  }
  __m256 u[8];
  for (int k = 0; k < 2; ++k) {
    u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2f128_ps(u[k], u[4 + k], 0x20);
    r[4 + k] = _mm256_permute2f128_ps(u[k], u[4 + k], 0x31);
  }
}

// Decimators side by side, one per lane: every lane takes each section's step
// as AllPass does, y = (c x + x_prev) - c y_prev with the same two fused
// multiply-adds, so a lane's outputs are the ones its decimator gives alone.
class AllPassLanesRun {
 public:
  AllPassLanesRun(int lanes, const avx2::AllPassLanes* dec) : FLanes(lanes), FDec(dec) {
    alignas(32) float c[7][8] = {}, y[7][8] = {}, a[8] = {}, b[8] = {};
    for (int l = 0; l < lanes; ++l) {
      for (int k = 0; k < 7; ++k) {
        c[k][l] = dec[l].Coef[k];
        y[k][l] = dec[l].Out[k];
      }
      a[l] = *dec[l].PrevA;
      b[l] = *dec[l].PrevB;
    }
    for (int k = 0; k < 7; ++k) {
      for (int l = 0; l < 8; ++l) FC[k][l] = c[k][l];
      FY[k] = _mm256_load_ps(y[k]);
    }
    FPrevA = _mm256_load_ps(a);
    FPrevB = _mm256_load_ps(b);
  }
  void Save() const {
    alignas(32) float y[7][8], a[8], b[8];
    for (int k = 0; k < 7; ++k) _mm256_store_ps(y[k], FY[k]);
    _mm256_store_ps(a, FPrevA);
    _mm256_store_ps(b, FPrevB);
    for (int l = 0; l < FLanes; ++l) {
      for (int k = 0; k < 7; ++k) FDec[l].Out[k] = y[k][l];
      *FDec[l].PrevA = a[l];
      *FDec[l].PrevB = b[l];
    }
  }
  // One frame: odd inputs a (chain A), even inputs b (chain B).
  __m256 Step(__m256 a, __m256 b) {
    __m256 x = a, xp = FPrevA;
    for (int k = 0; k < 7; k += 2) {
      const __m256 c = _mm256_load_ps(FC[k]);
      __m256 y = _mm256_fnmadd_ps(c, FY[k], _mm256_fmadd_ps(c, x, xp));
      xp = FY[k];
      FY[k] = y;
      x = y;
    }
    const __m256 outA = x;
    x = b;
    xp = FPrevB;
    for (int k = 1; k < 7; k += 2) {
      const __m256 c = _mm256_load_ps(FC[k]);
      __m256 y = _mm256_fnmadd_ps(c, FY[k], _mm256_fmadd_ps(c, x, xp));
      xp = FY[k];
      FY[k] = y;
      x = y;
    }
    FPrevA = a;
    FPrevB = b;
    return _mm256_add_ps(outA, x);
  }
  // Chain A's flush (as Downsampler2Flt's after a PhaseBlock) in the lanes of mask.
  void Flush(unsigned mask) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256 m = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(mask)), bits), bits));
    const __m256 tiny = _mm256_set1_ps(1e-20f);
    for (int k = 0; k < 7; k += 2)
      FY[k] = _mm256_blendv_ps(FY[k], _mm256_sub_ps(_mm256_add_ps(FY[k], tiny), tiny), m);
  }

 private:
  int FLanes;
  const avx2::AllPassLanes* FDec;
  alignas(32) float FC[7][8];  // read from memory in each step: registers hold the state
  __m256 FY[7], FPrevA, FPrevB;
};

}  // namespace

namespace avx2 {

void AllPassBlock(float* dest, const float* source, int n, bool decimate, const float* coef,
                  float* out, float& prevA, float& prevB) {
  AllPass sections(dest, source, n, decimate, coef, out, prevA, prevB);
  sections.Run();
  sections.Save();
}

void InterpolateBlock(int taps, const float* table, float* dest, float* dest2, const float* data2,
                      int n, InterpState& s, float scale) {
  if (taps == InterpPack::TapsNorm)
    BlockChannels<Avx2, InterpPack::TapsNorm>(table, dest, dest2, data2, n, s, scale);
  else
    BlockChannels<Avx2, InterpPack::TapsOvr>(table, dest, dest2, data2, n, s, scale);
}

void InterpolatePairs(const float* table, float* dest, float* dest2, const float* data2, int n,
                      InterpState& s) {
  BlockChannels<Avx2, InterpPack::TapsNorm, true>(table, dest, dest2, data2, n, s, 1.0f);
}

void DecimateLanes(int lanes, int n, const float* const* work, const AllPassLanes* dec,
                   const uint16_t* flush, int flushShift, float* soa) {
  AllPassLanesRun run(lanes, dec);
  auto flushAt = [&](int i) {
    const unsigned m = (flush[i] >> flushShift) & 0xFFu;
    if (m) run.Flush(m);
  };
  // The inputs a piece at a time, turned to lanes first: the steps then keep
  // only the decimators' state in registers.
  constexpr int Piece = 16;
  alignas(32) float ab[Piece][2][8];  // a frame's odd inputs (chain A), then its even ones
  for (int i0 = 0; i0 < n; i0 += Piece) {
    const int m = std::min(Piece, n - i0);
    int k = 0;
    for (; k + 4 <= m; k += 4) {
      __m256 r[8];
      for (int l = 0; l < 8; ++l)
        r[l] = l < lanes ? _mm256_loadu_ps(work[l] + 2 * (i0 + k)) : _mm256_setzero_ps();
      Transpose8(r);  // r[2j]: even inputs of frame i0 + k + j, r[2j + 1]: odd ones
      for (int j = 0; j < 4; ++j) {
        _mm256_store_ps(ab[k + j][0], r[2 * j + 1]);
        _mm256_store_ps(ab[k + j][1], r[2 * j]);
      }
    }
    for (; k < m; ++k)
      for (int l = 0; l < 8; ++l) {
        ab[k][0][l] = l < lanes ? work[l][2 * (i0 + k) + 1] : 0.0f;
        ab[k][1][l] = l < lanes ? work[l][2 * (i0 + k)] : 0.0f;
      }
    for (k = 0; k < m; ++k) {
      flushAt(i0 + k);
      _mm256_storeu_ps(soa + 8 * (i0 + k), run.Step(_mm256_load_ps(ab[k][0]), _mm256_load_ps(ab[k][1])));
    }
  }
  flushAt(n);
  run.Save();
}

void SplitLanes(int lanes, int n, const float* soa, float* const* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(soa + 8 * (i + k));
    Transpose8(r);  // r[l]: lane l's frames i .. i + 7
    for (int l = 0; l < lanes; ++l) _mm256_storeu_ps(out[l] + i, r[l]);
  }
  for (; i < n; ++i)
    for (int l = 0; l < lanes; ++l) out[l][i] = soa[8 * i + l];
}

void InterpolateRamp(int taps, const float* table, float* dest, int n, InterpState& s, float gain,
                     float gainStep, int stride) {
  if (taps == InterpPack::TapsNorm)
    RampVector<Avx2, InterpPack::TapsNorm>(table, dest, n, s, gain, gainStep, stride);
  else
    RampVector<Avx2, InterpPack::TapsOvr>(table, dest, n, s, gain, gainStep, stride);
}

}  // namespace avx2
}  // namespace quor

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
