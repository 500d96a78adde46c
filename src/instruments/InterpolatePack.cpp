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

// Four partial sums of one output, reduced by the caller.
template <int Taps>
inline __m128 DotVectorLanes(const float* x, const float* row, float f) {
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
  return _mm_add_ps(acc0, acc1);
}

template <int Taps>
inline float DotVector(const float* x, const float* row, float f) {
  __m128 acc = DotVectorLanes<Taps>(x, row, f);
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
  return _mm_cvtss_f32(acc);
}

// Four consecutive outputs with one transposing reduction.
template <int Taps>
inline __m128 FourVector(const float* table, InterpState& s) {
  __m128 acc[4];
  for (__m128& a : acc) {
    float f;
    const float* row = Row(table, Taps, s.Fraction(), f);
    a = DotVectorLanes<Taps>(s.Data + s.Frame() - Taps / 2 + 1, row, f);
    s.Advance();
  }
  __m128 s01 = _mm_add_ps(_mm_unpacklo_ps(acc[0], acc[1]), _mm_unpackhi_ps(acc[0], acc[1]));
  __m128 s23 = _mm_add_ps(_mm_unpacklo_ps(acc[2], acc[3]), _mm_unpackhi_ps(acc[2], acc[3]));
  return _mm_add_ps(_mm_movelh_ps(s01, s23), _mm_movehl_ps(s23, s01));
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
  int i = 0;
  if constexpr (Code == DspCode::Vector) {
    __m128 sv = _mm_set1_ps(scale);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(dest + i, _mm_mul_ps(FourVector<Taps>(table, s), sv));
  }
  for (; i < n; ++i) {
    dest[i] = One<Taps, Code>(table, s) * scale;
    s.Advance();
  }
}

template <int Taps, DspCode Code>
void Ramp(const float* table, float* dest, int n, InterpState& s, float gain, float gainStep,
          int stride) {
  int i = 0;
  if constexpr (Code == DspCode::Vector) {
    const __m128 steps = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    alignas(16) float y[4];
    for (; i + 4 <= n; i += 4) {
      __m128 g = _mm_add_ps(_mm_set1_ps(gain), _mm_mul_ps(steps, _mm_set1_ps(gainStep)));
      _mm_store_ps(y, _mm_mul_ps(FourVector<Taps>(table, s), g));
      for (int k = 0; k < 4; ++k) dest[(i + k) * stride] += y[k];
      gain += 4 * gainStep;
    }
  }
  for (; i < n; ++i) {
    dest[i * stride] += One<Taps, Code>(table, s) * gain;
    gain += gainStep;
    s.Advance();
  }
}

template <int Taps>
void BlockAny(DspCode code, const float* table, float* dest, int n, InterpState& s, float scale) {
  if (code == DspCode::Vector)
    Block<Taps, DspCode::Vector>(table, dest, n, s, scale);
  else
    Block<Taps, DspCode::Scalar>(table, dest, n, s, scale);
}

template <int Taps>
void RampAny(DspCode code, const float* table, float* dest, int n, InterpState& s, float gain,
             float gainStep, int stride) {
  if (code == DspCode::Vector)
    Ramp<Taps, DspCode::Vector>(table, dest, n, s, gain, gainStep, stride);
  else
    Ramp<Taps, DspCode::Scalar>(table, dest, n, s, gain, gainStep, stride);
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
  BlockAny<TapsNorm>(code, FNorm, dest, n, s, 1.0f);
}

void InterpPack::InterpolateBlockOvr(float* dest, int n, InterpState& s, DspCode code) const {
  BlockAny<TapsOvr>(code, FOvr, dest, n, s, 0.5f);
}

void InterpPack::InterpRampNorm(float* dest, int n, InterpState& s, float gain, float gainStep,
                                int stride, DspCode code) const {
  RampAny<TapsNorm>(code, FNorm, dest, n, s, gain, gainStep, stride);
}

void InterpPack::InterpRampOvr(float* dest, int n, InterpState& s, float gain, float gainStep,
                               int stride, DspCode code) const {
  RampAny<TapsOvr>(code, FOvr, dest, n, s, gain, gainStep, stride);
}

const InterpPack& TheInterpPack() { return gInterpPack; }

}  // namespace quor
