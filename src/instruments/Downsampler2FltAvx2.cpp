// The decimator's all-pass sections for CPUs with AVX2 and FMA.
//
// Each section's output feeds the next section's input, so run one sample at a
// time the seven sections form a chain of dependent multiply-adds. Here they run
// as a wavefront instead: one register holds all seven, and section q of a chain
// works on a sample 2q steps behind section 0 of chain A (chain B starts two
// steps late, so both chains finish a sample in the same step). A section's input
// is then the output its predecessor made two steps before, and only its own
// recurrence y = (c x + x_prev) - c y_prev, one fused multiply-add, lies on the
// critical path from one step to the next.
#include <immintrin.h>

#include "instruments/DspAvx2.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace quor::avx2 {
namespace {

// Lanes 0-3: chain A's sections 0, 2, 4, 6; lanes 4-6: chain B's 1, 3, 5; lane 7
// is idle. Lane q of a chain's half works on the sample Skew[lane] steps back.
constexpr int Skew[8] = {0, 2, 4, 6, 2, 4, 6, 1 << 20};
constexpr int Latency = 6;  // steps from a sample's input to its output
constexpr int Section[8] = {0, 2, 4, 6, 1, 3, 5, -1};

struct Wavefront {
  __m256 C;
  __m256 Out1, Out2;  // section outputs of the last two steps
  __m256 In1;         // section inputs of the last step (each section's x_prev)
  float* Dest;
  alignas(32) float Lanes[8];

  // One step; in carries chain A's new input in lane 3 and chain B's in lane 7.
  // Lanes outside keep (all-ones where the lane's sample lies in the block) hold
  // their state.
  template <bool Masked>
  void Step(__m256 in, int t, __m256 keep = __m256{}) {
    // Shift each half up one lane: every section takes its predecessor's output.
    __m256 x = _mm256_castsi256_ps(
        _mm256_alignr_epi8(_mm256_castps_si256(Out2), _mm256_castps_si256(in), 12));
    __m256 y = _mm256_fnmadd_ps(C, Out1, _mm256_fmadd_ps(C, x, In1));
    if constexpr (Masked) {
      x = _mm256_blendv_ps(In1, x, keep);
      y = _mm256_blendv_ps(Out1, y, keep);
    }
    In1 = x;
    Out2 = Out1;
    Out1 = y;
    if (t >= Latency) {
      _mm256_store_ps(Lanes, y);
      Dest[t - Latency] = Lanes[3] + Lanes[6];
    }
  }
};

}  // namespace

void AllPassBlock(float* dest, const float* source, int n, bool decimate, const float* coef,
                  float* out, float& prevA, float& prevB) {
  Wavefront w;
  w.Dest = dest;
  alignas(32) float c[8], y[8], x[8];
  for (int l = 0; l < 8; ++l) {
    int k = Section[l];
    c[l] = k >= 0 ? coef[k] : 0.0f;
    y[l] = k >= 0 ? out[k] : 0.0f;
    // A section's previous input is the previous output of the one before it.
    x[l] = k < 0 ? 0.0f : k == 0 ? prevA : k == 1 ? prevB : out[k - 2];
  }
  w.C = _mm256_load_ps(c);
  w.Out1 = w.Out2 = _mm256_load_ps(y);
  w.In1 = _mm256_load_ps(x);

  // Chain A reads sample t at step t, chain B sample t - 2.
  auto a = [&](int t) { return decimate && t < n ? source[2 * t + 1] : 0.0f; };
  auto b = [&](int t) { return t >= 2 && t - 2 < n ? source[decimate ? 2 * t - 4 : t - 2] : 0.0f; };
  const __m256i skew = _mm256_setr_epi32(Skew[0], Skew[1], Skew[2], Skew[3], Skew[4], Skew[5],
                                         Skew[6], Skew[7]);
  auto edge = [&](int t) {
    __m256i s = _mm256_sub_epi32(_mm256_set1_epi32(t), skew);
    __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(s, _mm256_set1_epi32(-1)),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(n), s));
    w.Step<true>(_mm256_setr_ps(0, 0, 0, a(t), 0, 0, 0, b(t)), t, _mm256_castsi256_ps(inside));
  };

  // Steps where some section has no sample of this block, then the steady run.
  const int end = n + Latency;
  int t = 0;
  for (; t < Latency && t < end; ++t) edge(t);
  if (decimate) {
    // Loads of four place a = source[2t + 1] and b = source[2t - 4] in lanes 3, 7.
    for (; t < n; ++t)
      w.Step<false>(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(source + 2 * t - 2)),
                                         _mm_loadu_ps(source + 2 * t - 7), 1),
                    t);
  } else {
    for (; t < n; ++t)
      w.Step<false>(_mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(source + t - 5), 1), t);
  }
  for (; t < end; ++t) edge(t);

  _mm256_store_ps(y, w.Out1);
  _mm256_store_ps(x, w.In1);
  for (int l = 0; l < 7; ++l) out[Section[l]] = y[l];
  prevA = x[0];
  prevB = x[4];
}

}  // namespace quor::avx2

#pragma GCC pop_options
