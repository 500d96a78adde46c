// Half-band 2x decimator made of two all-pass chains (polyphase IIR). PhaseBlock runs
// the same chains without decimating, so voices played at the output rate keep the
// phase of oversampled ones and a voice can switch between the two seamlessly.
#pragma once
#include "instruments/DspAvx2.h"
#include "instruments/InterpolatePack.h"

namespace quor {

class Downsampler2Flt {
 public:
  static constexpr int Coefs = 7;

  void SetCoefs(const double (&coefs)[Coefs]);
  void ClearBuffers();

  // n outputs from 2n inputs.
  void DownsampleBlock(float* dest, const float* source, int n, DspCode code = DspCode::Vector);
  // n outputs from n inputs (dest may equal source).
  void PhaseBlock(float* dest, const float* source, int n, DspCode code = DspCode::Vector);
  // The state, for vector loops that run several decimators side by side.
  avx2::AllPassLanes Lanes() { return {FCoef, FOut, &FPrevA, &FPrevB}; }

 private:
  template <DspCode Code, bool Decimate>
  void Run(float* dest, const float* source, int n);
  template <bool Decimate>
  void RunAny(float* dest, const float* source, int n, DspCode code);
  void FlushChainA();

  // Chain A: sections 0, 2, 4, 6 (odd inputs); chain B: sections 1, 3, 5 (even inputs).
  float FCoef[Coefs] = {};
  float FPrevA = 0.0f, FPrevB = 0.0f;  // previous input of each chain
  float FOut[Coefs] = {};              // previous output of each section
};

// The decimator coefficients of the resampler.
extern const double ResamplerHalfBandCoefs[Downsampler2Flt::Coefs];

}  // namespace quor
