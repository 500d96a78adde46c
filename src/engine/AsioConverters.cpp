// Sample converters between the driver buffers and the engine's float
// buffers. Values beyond full scale are clamped (unclamped they would wrap
// into full-scale clicks) and NaN becomes silence; rounding is to nearest,
// halves to even (the thread's default rounding mode).
#include <emmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstring>

#include "engine/AsioManager.h"
#include "platform/EQuor.h"

namespace quor {

namespace {

constexpr double kScale16 = 32767.0;
constexpr double kScale32 = 2147483647.0;

inline float CleanSample(float x) {
  if (!(x == x)) return 0.0f;  // NaN
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Four floats: NaN to 0, then clamped to -1..1.
inline __m128 Clean4(__m128 x) {
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

// Four floats scaled in double precision and rounded by the current mode.
inline __m128i Scale4(__m128 x, double scale) {
  const __m128d s = _mm_set1_pd(scale);
  const __m128i lo = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), s));
  const __m128i hi = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), s));
  return _mm_unpacklo_epi64(lo, hi);
}

// Four int32 to floats through double precision.
inline __m128 Unscale4(__m128i v, double reciprocal) {
  const __m128d r = _mm_set1_pd(reciprocal);
  const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(v), r));
  const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)), r));
  return _mm_movelh_ps(lo, hi);
}

}  // namespace

void AsioInt16ToFloat(const void* src, void* dst, int32_t frames) {
  const auto* s = static_cast<const int16_t*>(src);
  auto* d = static_cast<float*>(dst);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    v = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    _mm_storeu_ps(d + i, Unscale4(v, 1.0 / kScale16));
  }
  for (; i < frames; ++i) d[i] = static_cast<float>(s[i] * (1.0 / kScale16));
}

void FloatToAsioInt16(const void* src, void* dst, int32_t frames) {
  const auto* s = static_cast<const float*>(src);
  auto* d = static_cast<int16_t*>(dst);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i v = Scale4(Clean4(_mm_loadu_ps(s + i)), kScale16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(v, v));
  }
  for (; i < frames; ++i)
    d[i] = static_cast<int16_t>(std::nearbyint(static_cast<double>(CleanSample(s[i])) * kScale16));
}

void AsioInt32ToFloat(const void* src, void* dst, int32_t frames) {
  const auto* s = static_cast<const int32_t*>(src);
  auto* d = static_cast<float*>(dst);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4)
    _mm_storeu_ps(d + i, Unscale4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), 1.0 / kScale32));
  for (; i < frames; ++i) d[i] = static_cast<float>(s[i] * (1.0 / kScale32));
}

void FloatToAsioInt32(const void* src, void* dst, int32_t frames) {
  const auto* s = static_cast<const float*>(src);
  auto* d = static_cast<int32_t*>(dst);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Scale4(Clean4(_mm_loadu_ps(s + i)), kScale32));
  for (; i < frames; ++i)
    d[i] = static_cast<int32_t>(std::nearbyint(static_cast<double>(CleanSample(s[i])) * kScale32));
}

void AsioFloat32ToFloat(const void* src, void* dst, int32_t frames) {
  std::memcpy(dst, src, static_cast<size_t>(frames) * sizeof(float));
}

void FloatToAsioFloat32(const void* src, void* dst, int32_t frames) {
  // Float devices take values beyond full scale; only NaN is silenced.
  const auto* s = static_cast<const float*>(src);
  auto* d = static_cast<float*>(dst);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 x = _mm_loadu_ps(s + i);
    _mm_storeu_ps(d + i, _mm_and_ps(x, _mm_cmpord_ps(x, x)));
  }
  for (; i < frames; ++i) d[i] = s[i] == s[i] ? s[i] : 0.0f;
}

TAsioConverter GetAsioConverter(bool toFloat, int32_t sampleType) {
  switch (sampleType) {
    case kSampleInt16LSB: return toFloat ? &AsioInt16ToFloat : &FloatToAsioInt16;
    case kSampleInt32LSB: return toFloat ? &AsioInt32ToFloat : &FloatToAsioInt32;
    case kSampleFloat32LSB: return toFloat ? &AsioFloat32ToFloat : &FloatToAsioFloat32;
    default: throw EQuor("missing asio format");
  }
}

void SetAudioFpuControlWord() {
  // x87: default precision and rounding, all six exceptions masked.
  const uint16_t x87 = 0x037F;
  asm volatile("fldcw %0" : : "m"(x87));
  // SSE: all six exceptions masked, round to nearest, flush-to-zero and
  // denormals-are-zero (denormals in feedback paths cost far more than
  // they are worth).
  _mm_setcsr(0x1F80 | 0x8000 | 0x0040);
}

}  // namespace quor
