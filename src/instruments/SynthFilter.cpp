#include "instruments/SynthFilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor {

namespace {

// Above about 0.45 of the rate the biquad's poles leave the unit circle
// (w passes pi), so the cutoff stops there whatever the note says.
constexpr double kMaxCutoffRatio = 0.45;

void SetCoefficients(TVoiceFilter& f, double cutoff, double q, double ratePitch) {
  f.Cutoff = static_cast<float>(cutoff);
  double ratio = std::min(std::exp2((cutoff - ratePitch) / 12.0), kMaxCutoffRatio);
  double w = 2.0 * std::numbers::pi * ratio;
  double alpha = std::sin(w) / (2.0 * q);
  double a0 = 1.0 + alpha;
  double cw = std::cos(w);
  f.b0 = (1.0 - cw) / 2.0 / a0;
  f.b2 = f.b0;
  f.b1 = (1.0 - cw) / a0;
  f.c1 = 2.0 * cw / a0;
  f.c2 = -(1.0 - alpha) / a0;
}

void Run(TVoiceFilter& f, int ch, float* data, int32_t n) {
  double x1 = f.x1[ch], x2 = f.x2[ch], y1 = f.y1[ch], y2 = f.y2[ch];
  const double b0 = f.b0, b1 = f.b1, b2 = f.b2, c1 = f.c1, c2 = f.c2;
  for (int32_t i = 0; i < n; ++i) {
    double x = data[i];
    // The last output joins last: the sum of the other terms does not wait for it.
    double y = (b0 * x + b1 * x1 + b2 * x2 + c2 * y2) + c1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    data[i] = static_cast<float>(y);
  }
  f.x1[ch] = static_cast<float>(x1);
  f.x2[ch] = static_cast<float>(x2);
  f.y1[ch] = static_cast<float>(y1);
  f.y2[ch] = static_cast<float>(y2);
}

// With FMA: both channels as the two lanes of one register (a mono voice
// leaves the second lane idle), each output one fused chain whose last step
// adds the feedback term, so only one multiply-add lies between an output and
// the next. Each lane does exactly what the other does: a channel gets the
// same values whether it runs alone or beside another.
__attribute__((target("avx2,fma"))) void RunFma(TVoiceFilter& f, float* left, float* right, int32_t n) {
  const __m128d b0 = _mm_set1_pd(f.b0), b1 = _mm_set1_pd(f.b1), b2 = _mm_set1_pd(f.b2),
                c1 = _mm_set1_pd(f.c1), c2 = _mm_set1_pd(f.c2);
  auto state = [&](const float (&v)[2]) { return _mm_cvtps_pd(_mm_setr_ps(v[0], v[1], 0, 0)); };
  __m128d x1 = state(f.x1), x2 = state(f.x2), y1 = state(f.y1), y2 = state(f.y2);
  for (int32_t i = 0; i < n; ++i) {
    const __m128 in = right ? _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)) : _mm_load_ss(left + i);
    const __m128d x = _mm_cvtps_pd(in);
    __m128d y = _mm_fmadd_pd(b1, x1, _mm_mul_pd(b0, x));
    y = _mm_fmadd_pd(b2, x2, y);
    y = _mm_fmadd_pd(c2, y2, y);
    y = _mm_fmadd_pd(c1, y1, y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const __m128 out = _mm_cvtpd_ps(y);
    _mm_store_ss(left + i, out);
    if (right) _mm_store_ss(right + i, _mm_movehdup_ps(out));
  }
  auto save = [&](float (&v)[2], __m128d d) {
    alignas(16) float t[4];
    _mm_store_ps(t, _mm_cvtpd_ps(d));
    v[0] = t[0];
    if (right) v[1] = t[1];
  };
  save(f.x1, x1);
  save(f.x2, x2);
  save(f.y1, y1);
  save(f.y2, y2);
}

}  // namespace

namespace {

// Lanes 4 H0 .. 4 H1 - 1 of VoiceFilterLanes, four a register of doubles, each
// lane the chain of RunFma; the coefficients k are read from memory, the state
// st stays in registers and goes back to st as floats.
template <int H0, int H1>
__attribute__((target("avx2,fma"))) void FilterHalves(const double (&k)[5][8], double (&st)[4][8],
                                                      const int32_t (&on)[8], float* soa, int32_t n) {
  __m256d x1[2], x2[2], y1[2], y2[2];
  __m128 keep[2];
  for (int h = H0; h < H1; ++h) {
    x1[h] = _mm256_load_pd(st[0] + 4 * h);
    x2[h] = _mm256_load_pd(st[1] + 4 * h);
    y1[h] = _mm256_load_pd(st[2] + 4 * h);
    y2[h] = _mm256_load_pd(st[3] + 4 * h);
    keep[h] = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(on + 4 * h)));
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int h = H0; h < H1; ++h) {
      float* at = soa + 8 * i + 4 * h;
      const __m128 in = _mm_loadu_ps(at);
      const __m256d x = _mm256_cvtps_pd(in);
      __m256d y = _mm256_fmadd_pd(_mm256_load_pd(k[1] + 4 * h), x1[h], _mm256_mul_pd(_mm256_load_pd(k[0] + 4 * h), x));
      y = _mm256_fmadd_pd(_mm256_load_pd(k[2] + 4 * h), x2[h], y);
      y = _mm256_fmadd_pd(_mm256_load_pd(k[4] + 4 * h), y2[h], y);
      y = _mm256_fmadd_pd(_mm256_load_pd(k[3] + 4 * h), y1[h], y);
      x2[h] = x1[h];
      x1[h] = x;
      y2[h] = y1[h];
      y1[h] = y;
      _mm_storeu_ps(at, _mm_blendv_ps(in, _mm256_cvtpd_ps(y), keep[h]));
    }
  }
  for (int h = H0; h < H1; ++h) {
    // As floats, the way the filter keeps its state between blocks.
    alignas(16) float v[4];
    const __m256d* state[4] = {&x1[h], &x2[h], &y1[h], &y2[h]};
    for (int j = 0; j < 4; ++j) {
      _mm_store_ps(v, _mm256_cvtpd_ps(*state[j]));
      for (int l = 0; l < 4; ++l) st[j][4 * h + l] = v[l];
    }
  }
}

}  // namespace

__attribute__((target("avx2,fma"))) void VoiceFilterLanes(TVoiceFilter* const* filters, const int* channels,
                                                          float* soa, int32_t n) {
  alignas(32) double k[5][8] = {}, st[4][8] = {};
  alignas(32) int32_t on[8] = {};
  bool half[2] = {false, false};
  for (int l = 0; l < 8; ++l) {
    const TVoiceFilter* f = filters[l];
    if (!f) continue;
    const int ch = channels[l];
    k[0][l] = f->b0;
    k[1][l] = f->b1;
    k[2][l] = f->b2;
    k[3][l] = f->c1;
    k[4][l] = f->c2;
    st[0][l] = f->x1[ch];
    st[1][l] = f->x2[ch];
    st[2][l] = f->y1[ch];
    st[3][l] = f->y2[ch];
    on[l] = -1;
    half[l / 4] = true;
  }
  // A half without a filtered lane is left out.
  if (half[0] && half[1])
    FilterHalves<0, 2>(k, st, on, soa, n);
  else if (half[0])
    FilterHalves<0, 1>(k, st, on, soa, n);
  else if (half[1])
    FilterHalves<1, 2>(k, st, on, soa, n);
  for (int l = 0; l < 8; ++l) {
    TVoiceFilter* f = filters[l];
    if (!f) continue;
    const int ch = channels[l];
    f->x1[ch] = static_cast<float>(st[0][l]);
    f->x2[ch] = static_cast<float>(st[1][l]);
    f->y1[ch] = static_cast<float>(st[2][l]);
    f->y2[ch] = static_cast<float>(st[3][l]);
  }
}

void VoiceFilterInit(TVoiceFilter& filter, double cutoff, double q, double ratePitch) {
  SetCoefficients(filter, cutoff, q, ratePitch);
  for (int ch = 0; ch < 2; ++ch) filter.x1[ch] = filter.x2[ch] = filter.y1[ch] = filter.y2[ch] = 0;
}

void VoiceFilterSetCutoff(TVoiceFilter& filter, double cutoff, double q, double ratePitch) {
  SetCoefficients(filter, cutoff, q, ratePitch);
}

void VoiceFilterProcess(TVoiceFilter& filter, float* left, float* right, int32_t n, DspCode code) {
  if (left && ResolveDspCode(code) == DspCode::Avx2) return RunFma(filter, left, right, n);
  if (left) Run(filter, 0, left, n);
  if (right) Run(filter, 1, right, n);
}

}  // namespace quor
