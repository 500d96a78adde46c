// The interpolator loops for CPUs with AVX2 and FMA: eight outputs per reduction.
#include <immintrin.h>

#include <cstdint>

#include "instruments/DspAvx2.h"
#include "instruments/InterpolatePack.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include "instruments/InterpolateKernels.h"

namespace quor {
namespace {

struct Avx2 {
  using T = __m256;
  static constexpr int Width = 8;
  static T Zero() { return _mm256_setzero_ps(); }
  static T Set1(float v) { return _mm256_set1_ps(v); }
  // Rows are 16-byte aligned only: a 12-tap difference row starts 48 bytes in.
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static T LoadU(const float* p) { return _mm256_loadu_ps(p); }
  static void StoreU(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  // Four taps past the last full register, added into the low lanes.
  static T Tail(T acc, const float* x, const float* c, const float* d, T f) {
    __m128 k = _mm_fmadd_ps(_mm256_castps256_ps128(f), _mm_load_ps(d), _mm_load_ps(c));
    return _mm256_add_ps(acc, _mm256_zextps128_ps256(_mm_mul_ps(_mm_loadu_ps(x), k)));
  }
  static float Sum(T v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
  static T Reduce(const T (&a)[8]) {
    T h0 = _mm256_hadd_ps(a[0], a[1]), h1 = _mm256_hadd_ps(a[2], a[3]);
    T h2 = _mm256_hadd_ps(a[4], a[5]), h3 = _mm256_hadd_ps(a[6], a[7]);
    T g0 = _mm256_hadd_ps(h0, h1), g1 = _mm256_hadd_ps(h2, h3);
    // g0 holds outputs 0-3 summed over lanes 0-3 (low half) and 4-7 (high half).
    return _mm256_add_ps(_mm256_permute2f128_ps(g0, g1, 0x20), _mm256_permute2f128_ps(g0, g1, 0x31));
  }
};

}  // namespace

namespace avx2 {

void InterpolateBlock(int taps, const float* table, float* dest, int n, InterpState& s, float scale) {
  if (taps == InterpPack::TapsNorm)
    BlockVector<Avx2, InterpPack::TapsNorm>(table, dest, n, s, scale);
  else
    BlockVector<Avx2, InterpPack::TapsOvr>(table, dest, n, s, scale);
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

#pragma GCC pop_options
