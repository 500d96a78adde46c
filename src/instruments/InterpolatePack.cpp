/*
 * Resamples a voice's frames by summing them against kernel rows stored for 64 fractional
 * positions. The constructor builds the rows; the calls then read them together with an
 * InterpState. The block and ramp methods move that state past the outputs they make and go to
 * AVX2, SSE2 or scalar loops as ResolveDspCode decides. Interpolate24 and Interpolate12 use SSE2
 * whatever the CPU offers and leave the state where it was.
 */
#include "instruments/InterpolatePack.h"

#include <emmintrin.h>

#include <cstdlib>
#include <new>

#include "instruments/DspAvx2.h"
#include "instruments/InterpolateKernels.h"
#include "instruments/ResamplerTables.h"

namespace quor {
namespace {

struct Sse2 {
  using T = __m128;
  static constexpr int Width = 4;
  static T Set1(float v) { return _mm_set1_ps(v); }
  static T Broadcast(const float* p) { return _mm_load1_ps(p); }
  // Needs a 16-byte aligned address. The table rows meet that: their block starts on 64 bytes and
  // the shortest row, 12 floats, is 48 bytes long.
  static T Load(const float* p) { return _mm_load_ps(p); }
  static T LoadU(const float* p) { return _mm_loadu_ps(p); }
  static void StoreU(float* p, T v) { _mm_storeu_ps(p, v); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static float Sum(T v) {
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(v, _mm_shuffle_ps(v, v, 1)));
  }
  // One transposing reduction for four outputs.
  static T Pair(T a, T b) { return _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b)); }
  // Pair leaves a0+a2, b0+b2, a1+a3, b1+b3. Adding the low halves of both pairs to their high
  // halves gives one full sum per input, in input order.
  static T Finish(const T (&p)[2]) {
    return _mm_add_ps(_mm_movelh_ps(p[0], p[1]), _mm_movehl_ps(p[1], p[0]));
  }
  // The step is held unsigned because unsigned addition wraps where signed overflow is undefined;
  // a negative step still moves backwards.
  struct Steps {
    uint64_t Step;
    explicit Steps(int64_t step) : Step(static_cast<uint64_t>(step)) {}
    template <int Floats>
    void Prepare(Index<Width>& ix, uint64_t pos) const {
      PrepareScalar<Floats>(ix, pos, Step);
    }
  };
};

// Rows per phase: coefficients for slots 0 (earliest frame) .. taps - 1, then the
// differences to the next phase; the kernel value taps x 64 is taken as 0.
void BuildRows(float* rows, const double* k, int taps) {
  auto at = [&](int i) { return i < taps * InterpPack::Phases ? k[i] : 0.0; };
  for (int p = 0; p < InterpPack::Phases; ++p) {
    float* c = rows + p * 2 * taps;
    for (int s = 0; s < taps; ++s) {
      // The kernel runs backwards over the slots: with 12 taps, slot 0 of phase 5 takes k[709] and
      // slot 11 takes k[5].
      int i = (taps - 1 - s) * InterpPack::Phases + p;
      c[s] = static_cast<float>(at(i));
      // At phase 63 the next value is phase 0 of the neighbouring slot, so the blend carries on
      // into the next frame without a jump. The difference is taken in double before it is rounded
      // to float.
      c[taps + s] = static_cast<float>(at(i + 1) - at(i));
    }
  }
}

template <int Taps>
inline float DotScalar(const float* x, const float* row, float f) {
  float acc = 0.0f;
  for (int s = 0; s < Taps; ++s) acc += x[s] * (row[s] + f * row[Taps + s]);
  return acc;
}

template <int Taps>
inline float OneScalar(const float* table, const InterpState& s) {
  float f;
  const float* row = Row(table, 2 * Taps, s.Fraction(), f);
  // With 24 taps at frame 100 this reads frames 89 to 112. At frame 0 the first one read is -11,
  // so Data needs readable guard frames on both sides.
  return DotScalar<Taps>(s.Data + s.Frame() - Taps / 2 + 1, row, f);
}

template <int Taps>
void BlockScalar(const float* table, float* dest, int n, InterpState& s, float scale) {
  for (int i = 0; i < n; ++i) {
    dest[i] = OneScalar<Taps>(table, s) * scale;
    s.Advance();
  }
}

template <int Taps>
void RampScalar(const float* table, float* dest, int n, InterpState& s, float gain, float gainStep,
                int stride) {
  for (int i = 0; i < n; ++i) {
    // Adds to what dest holds, so the caller fills or clears it first. Output k gets gain + k *
    // gainStep; gain is a copy, so the caller works out the next block's starting gain itself.
    dest[i * stride] += OneScalar<Taps>(table, s) * gain;
    gain += gainStep;
    s.Advance();
  }
}

// table8: the same rows laid out for eight lanes. dest2, when set, gets the
// outputs of data2 at the same positions.
template <int Taps>
void BlockAny(DspCode code, const float* table, const float* table8, float* dest, float* dest2,
              const float* data2, int n, InterpState& s, float scale) {
  switch (ResolveDspCode(code)) {
    case DspCode::Avx2:
      return avx2::InterpolateBlock(Taps, table8, dest, dest2, data2, n, s, scale);
    case DspCode::Scalar:
      if (dest2) {
        // The second channel runs on a copy of the state, so both channels start at the same
        // position and s advances by n steps once, not twice.
        InterpState second = s;
        second.Data = data2;
        BlockScalar<Taps>(table, dest2, n, second, scale);
      }
      return BlockScalar<Taps>(table, dest, n, s, scale);
    default:
      return BlockChannels<Sse2, Taps>(table, dest, dest2, data2, n, s, scale);
  }
}

template <int Taps>
void RampAny(DspCode code, const float* table, const float* table8, float* dest, int n,
             InterpState& s, float gain, float gainStep, int stride) {
  switch (ResolveDspCode(code)) {
    case DspCode::Avx2:
      return avx2::InterpolateRamp(Taps, table8, dest, n, s, gain, gainStep, stride);
    case DspCode::Scalar:
      return RampScalar<Taps>(table, dest, n, s, gain, gainStep, stride);
    default:
      return RampVector<Sse2, Taps>(table, dest, n, s, gain, gainStep, stride);
  }
}

// Built during static initialisation. The order between source files is not fixed, so another
// file's static initialiser cannot count on finding the tables filled.
InterpPack gInterpPack;

}  // namespace

bool CpuHasAvx2Fma() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

DspCode ResolveDspCode(DspCode code) {
  if (code == DspCode::Scalar) return code;
  if (code == DspCode::Sse2 || !CpuHasAvx2Fma()) return DspCode::Sse2;
  return DspCode::Avx2;
}

void InterpPack::FreeAligned::operator()(float* p) const { std::free(p); }

InterpPack::InterpPack() {
  // The 24-tap rows suit eight lanes as they are; the 12-tap ones get a copy.
  static_assert(RowLayout<TapsNorm, 8>::Floats == 2 * TapsNorm);
  const size_t norm = size_t{Phases} * 2 * TapsNorm, ovr = size_t{Phases} * 2 * TapsOvr;
  const size_t ovr8 = size_t{Phases} * RowLayout<TapsOvr, 8>::Floats;
  // The size has to be a multiple of the alignment. With 64 phases of whole floats each table is
  // one, so FOvr and FOvr8 start on 64 bytes as well.
  void* block = std::aligned_alloc(64, (norm + ovr + ovr8) * sizeof(float));
  if (!block) throw std::bad_alloc();
  FBlock.reset(static_cast<float*>(block));
  FNorm = FBlock.get();
  FOvr = FNorm + norm;
  BuildRows(FNorm, Kernel24, TapsNorm);
  BuildRows(FOvr, Kernel12, TapsOvr);
  FOvr8 = FOvr + ovr;
  BuildChunkedRows<TapsOvr, 8>(FOvr8, FOvr, Phases);
}

InterpPack::~InterpPack() = default;

float InterpPack::Interpolate24(const InterpState& s) const {
  return OneVector<Sse2, TapsNorm>(FNorm, s);
}
float InterpPack::Interpolate12(const InterpState& s) const {
  return OneVector<Sse2, TapsOvr>(FOvr, s);
}

void InterpPack::InterpolateBlockNorm(float* dest, int n, InterpState& s, DspCode code) const {
  BlockAny<TapsNorm>(code, FNorm, FNorm, dest, nullptr, nullptr, n, s, 1.0f);
}

void InterpPack::InterpolateStereoNorm(float* dest, float* dest2, const float* data2, int n,
                                       InterpState& s, DspCode code) const {
  BlockAny<TapsNorm>(code, FNorm, FNorm, dest, dest2, data2, n, s, 1.0f);
}

void InterpPack::InterpolateBlockOvr(float* dest, int n, InterpState& s, DspCode code) const {
  BlockAny<TapsOvr>(code, FOvr, FOvr8, dest, nullptr, nullptr, n, s, 0.5f);
}

void InterpPack::InterpolateStereoOvr(float* dest, float* dest2, const float* data2, int n,
                                      InterpState& s, DspCode code) const {
  BlockAny<TapsOvr>(code, FOvr, FOvr8, dest, dest2, data2, n, s, 0.5f);
}

void InterpPack::InterpolatePairsNorm(float* dest, float* dest2, const float* data2, int n, InterpState& s,
                                      DspCode code) const {
  if (ResolveDspCode(code) == DspCode::Avx2) return avx2::InterpolatePairs(FNorm, dest, dest2, data2, n, s);
  BlockAny<TapsNorm>(code, FNorm, FNorm, dest, dest2, data2, n, s, 1.0f);
  // Spread out in place, from the end.
  for (float* d : {dest, dest2}) {
    if (!d) continue;
    // Going down from the end keeps unread values intact: for n = 3, c moves from 2 to 4, b from 1
    // to 2, and a stays at 0. Going up would put 0 over b before it was read. Both buffers need
    // room for 2n floats.
    for (int i = n - 1; i >= 0; --i) {
      d[2 * i + 1] = 0.0f;
      d[2 * i] = d[i];
    }
  }
}

void InterpPack::InterpRampNorm(float* dest, int n, InterpState& s, float gain, float gainStep,
                                int stride, DspCode code) const {
  RampAny<TapsNorm>(code, FNorm, FNorm, dest, n, s, gain, gainStep, stride);
}

void InterpPack::InterpRampOvr(float* dest, int n, InterpState& s, float gain, float gainStep,
                               int stride, DspCode code) const {
  RampAny<TapsOvr>(code, FOvr, FOvr8, dest, n, s, gain, gainStep, stride);
}

const InterpPack& TheInterpPack() { return gInterpPack; }

}  // namespace quor
