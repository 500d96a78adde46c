// AVX2 + FMA loops of the resampler, compiled for that target in their own files;
// callers reach them only through ResolveDspCode, which checks the CPU first.
#pragma once
#include "instruments/InterpolatePack.h"

namespace quor::avx2 {

// dest2, when set, gets the same from data2 (the second channel).
void InterpolateBlock(int taps, const float* table, float* dest, float* dest2, const float* data2,
                      int n, InterpState& s, float scale);
void InterpolateRamp(int taps, const float* table, float* dest, int n, InterpState& s, float gain,
                     float gainStep, int stride);

// The decimator's seven sections (chain A: 0, 2, 4, 6; chain B: 1, 3, 5) over one
// block; coef, out and the two previous chain inputs as Downsampler2Flt keeps them.
void AllPassBlock(float* dest, const float* source, int n, bool decimate, const float* coef,
                  float* out, float& prevA, float& prevB);

}  // namespace quor::avx2
