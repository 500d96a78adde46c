#include "instruments/InterpolatePack.h"

#include <emmintrin.h>

#include <cstdlib>
#include <new>

#include "instruments/ResamplerTables.h"

namespace quor {
namespace {

// Rows per phase: coefficients for slots 0 (earliest frame) .. taps - 1, then the
// differences to the next phase; the kernel value taps x 64 is taken as 0.
void BuildRows(float* rows, const double* k, int taps) {
  auto at = [&](int i) { return i < taps * InterpPack::Phases ? k[i] : 0.0; };
  for (int p = 0; p < InterpPack::Phases; ++p) {
    float* c = rows + p * 2 * taps;
    for (int s = 0; s < taps; ++s) {
      int i = (taps - 1 - s) * InterpPack::Phases + p;
      c[s] = static_cast<float>(at(i));
      c[taps + s] = static_cast<float>(at(i + 1) - at(i));
    }
  }
}

constexpr float BlendScale = 1.0f / 67108864.0f;  // 2^-26

// Phase row and blend of a position's fraction.
inline const float* Row(const float* table, int taps, uint32_t u, float& f) {
  f = static_cast<float>(static_cast<int32_t>(u & 0x3FFFFFF)) * BlendScale;
  return table + (u >> 26) * 2 * taps;
}

template <int Taps>
inline float DotScalar(const float* x, const float* row, float f) {
  float acc = 0.0f;
  for (int s = 0; s < Taps; ++s) acc += x[s] * (row[s] + f * row[Taps + s]);
  return acc;
}

template <int Taps>
inline float DotVector(const float* x, const float* row, float f) {
  __m128 fv = _mm_set1_ps(f);
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  for (int s = 0; s < Taps; s += 8) {
    __m128 c0 = _mm_add_ps(_mm_load_ps(row + s), _mm_mul_ps(fv, _mm_load_ps(row + Taps + s)));
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(x + s), c0));
    if (s + 4 < Taps) {
      __m128 c1 =
          _mm_add_ps(_mm_load_ps(row + s + 4), _mm_mul_ps(fv, _mm_load_ps(row + Taps + s + 4)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(x + s + 4), c1));
    }
  }
  __m128 acc = _mm_add_ps(acc0, acc1);
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
  return _mm_cvtss_f32(acc);
}

template <int Taps, DspCode Code>
inline float One(const float* table, const InterpState& s) {
  float f;
  const float* row = Row(table, Taps, s.Fraction(), f);
  const float* x = s.Data + s.Frame() - Taps / 2 + 1;
  if constexpr (Code == DspCode::Vector)
    return DotVector<Taps>(x, row, f);
  else
    return DotScalar<Taps>(x, row, f);
}

template <int Taps, DspCode Code>
void Block(const float* table, float* dest, int n, InterpState& s, float scale) {
  for (int i = 0; i < n; ++i) {
    dest[i] = One<Taps, Code>(table, s) * scale;
    s.Advance();
  }
}

template <int Taps, DspCode Code>
void Ramp(const float* table, float* dest, int n, InterpState& s, float gain, float gainStep,
          int stride) {
  for (int i = 0; i < n; ++i) {
    dest[i * stride] += One<Taps, Code>(table, s) * gain;
    gain += gainStep;
    s.Advance();
  }
}

InterpPack gInterpPack;

}  // namespace

void InterpPack::FreeAligned::operator()(float* p) const { std::free(p); }

InterpPack::InterpPack() {
  const size_t norm = size_t{Phases} * 2 * TapsNorm, ovr = size_t{Phases} * 2 * TapsOvr;
  void* block = std::aligned_alloc(16, (norm + ovr) * sizeof(float));
  if (!block) throw std::bad_alloc();
  FBlock.reset(static_cast<float*>(block));
  FNorm = FBlock.get();
  FOvr = FNorm + norm;
  BuildRows(FNorm, Kernel24, TapsNorm);
  BuildRows(FOvr, Kernel12, TapsOvr);
}

InterpPack::~InterpPack() = default;

float InterpPack::Interpolate24(const InterpState& s) const {
  return One<TapsNorm, DspCode::Vector>(FNorm, s);
}
float InterpPack::Interpolate12(const InterpState& s) const {
  return One<TapsOvr, DspCode::Vector>(FOvr, s);
}

void InterpPack::InterpolateBlockNorm(float* dest, int n, InterpState& s, DspCode code) const {
  if (code == DspCode::Vector)
    Block<TapsNorm, DspCode::Vector>(FNorm, dest, n, s, 1.0f);
  else
    Block<TapsNorm, DspCode::Scalar>(FNorm, dest, n, s, 1.0f);
}

void InterpPack::InterpolateBlockOvr(float* dest, int n, InterpState& s, DspCode code) const {
  if (code == DspCode::Vector)
    Block<TapsOvr, DspCode::Vector>(FOvr, dest, n, s, 0.5f);
  else
    Block<TapsOvr, DspCode::Scalar>(FOvr, dest, n, s, 0.5f);
}

void InterpPack::InterpRampNorm(float* dest, int n, InterpState& s, float gain, float gainStep,
                                int stride, DspCode code) const {
  if (code == DspCode::Vector)
    Ramp<TapsNorm, DspCode::Vector>(FNorm, dest, n, s, gain, gainStep, stride);
  else
    Ramp<TapsNorm, DspCode::Scalar>(FNorm, dest, n, s, gain, gainStep, stride);
}

void InterpPack::InterpRampOvr(float* dest, int n, InterpState& s, float gain, float gainStep,
                               int stride, DspCode code) const {
  if (code == DspCode::Vector)
    Ramp<TapsOvr, DspCode::Vector>(FOvr, dest, n, s, gain, gainStep, stride);
  else
    Ramp<TapsOvr, DspCode::Scalar>(FOvr, dest, n, s, gain, gainStep, stride);
}

const InterpPack& TheInterpPack() { return gInterpPack; }

}  // namespace quor
