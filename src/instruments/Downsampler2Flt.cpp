#include "instruments/Downsampler2Flt.h"

#include <emmintrin.h>

#include "instruments/DspAvx2.h"

namespace quor {

const double ResamplerHalfBandCoefs[Downsampler2Flt::Coefs] = {
    0.0457281, 0.168088, 0.332501, 0.504486, 0.663202, 0.803781, 0.933856};

void Downsampler2Flt::SetCoefs(const double (&coefs)[Coefs]) {
  for (int i = 0; i < Coefs; ++i) FCoef[i] = static_cast<float>(coefs[i]);
}

void Downsampler2Flt::ClearBuffers() {
  FPrevA = FPrevB = 0.0f;
  for (float& y : FOut) y = 0.0f;
}

// Each section: y = (x - y_prev) c + x_prev, where a section's previous input is
// the previous output of the section before it. Without decimation the value goes
// into chain B and chain A is fed 0, as for the even samples of a doubled stream.
template <DspCode Code, bool Decimate>
void Downsampler2Flt::Run(float* dest, const float* source, int n) {
  if constexpr (Code == DspCode::Scalar) {
    // State in locals: dest may alias nothing of ours, but the compiler cannot know.
    float y[Coefs], c[Coefs];
    for (int k = 0; k < Coefs; ++k) y[k] = FOut[k], c[k] = FCoef[k];
    for (int i = 0; i < n; ++i) {
      float a = Decimate ? source[2 * i + 1] : 0.0f;
      float b = Decimate ? source[2 * i] : source[i];
      float xp = FPrevA, x = a;
      for (int k = 0; k < Coefs; k += 2) {
        float out = (x - y[k]) * c[k] + xp;
        xp = y[k];
        y[k] = out;
        x = out;
      }
      float outA = x;
      xp = FPrevB;
      x = b;
      for (int k = 1; k < Coefs; k += 2) {
        float out = (x - y[k]) * c[k] + xp;
        xp = y[k];
        y[k] = out;
        x = out;
      }
      FPrevA = a;
      FPrevB = b;
      dest[i] = outA + x;
    }
    for (int k = 0; k < Coefs; ++k) FOut[k] = y[k];
  } else {
    // Chains side by side: lane 0 chain B, lane 1 chain A; the fourth pair's
    // lane 0 has coefficient 0 and is never read. Each section is computed as
    // (c x + x_prev) - c y_prev, which keeps only a multiply and a subtraction
    // between one output of a section and the next.
    __m128 c[4], y[4];
    for (int j = 0; j < 4; ++j) {
      float cb = j < 3 ? FCoef[2 * j + 1] : 0.0f, yb = j < 3 ? FOut[2 * j + 1] : 0.0f;
      c[j] = _mm_setr_ps(cb, FCoef[2 * j], 0.0f, 0.0f);
      y[j] = _mm_setr_ps(yb, FOut[2 * j], 0.0f, 0.0f);
    }
    __m128 prev = _mm_setr_ps(FPrevB, FPrevA, 0.0f, 0.0f);
    for (int i = 0; i < n; ++i) {
      __m128 in;
      if constexpr (Decimate)
        in = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(source + 2 * i)));
      else
        in = _mm_set_ss(source[i]);
      __m128 x = in, xp = prev;
      for (int j = 0; j < 3; ++j) {
        __m128 out = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, c[j]), xp), _mm_mul_ps(y[j], c[j]));
        xp = y[j];
        y[j] = out;
        x = out;
      }
      __m128 out = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, c[3]), xp), _mm_mul_ps(y[3], c[3]));
      y[3] = out;
      prev = in;
      // chain B's last output (lane 0 of x) + chain A's (lane 1 of out)
      dest[i] = _mm_cvtss_f32(_mm_add_ss(x, _mm_shuffle_ps(out, out, 1)));
    }
    alignas(16) float lanes[4];
    for (int j = 0; j < 4; ++j) {
      _mm_store_ps(lanes, y[j]);
      if (j < 3) FOut[2 * j + 1] = lanes[0];
      FOut[2 * j] = lanes[1];
    }
    _mm_store_ps(lanes, prev);
    FPrevB = lanes[0];
    FPrevA = lanes[1];
  }
}

template <bool Decimate>
void Downsampler2Flt::RunAny(float* dest, const float* source, int n, DspCode code) {
  switch (ResolveDspCode(code)) {
    case DspCode::Avx2:
      return avx2::AllPassBlock(dest, source, n, Decimate, FCoef, FOut, FPrevA, FPrevB);
    case DspCode::Scalar:
      return Run<DspCode::Scalar, Decimate>(dest, source, n);
    default:
      return Run<DspCode::Sse2, Decimate>(dest, source, n);
  }
}

void Downsampler2Flt::DownsampleBlock(float* dest, const float* source, int n, DspCode code) {
  RunAny<true>(dest, source, n, code);
}

void Downsampler2Flt::PhaseBlock(float* dest, const float* source, int n, DspCode code) {
  RunAny<false>(dest, source, n, code);
  FlushChainA();
}

void Downsampler2Flt::FlushChainA() {
  // Values too small for float precision flush to zero here, so chain A's state
  // decays to exact zeros instead of lingering as denormals.
  for (int k = 0; k < Coefs; k += 2) {
    float v = FOut[k] + 1e-20f;
    FOut[k] = v - 1e-20f;
  }
}

}  // namespace quor
