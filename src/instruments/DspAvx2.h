// AVX2 + FMA loops of the resampler, compiled for that target in their own files;
// callers reach them only through ResolveDspCode, which checks the CPU first.
#pragma once
#include <cstdint>

#include "instruments/InterpolatePack.h"

namespace quor::avx2 {

// dest2, when set, gets the same from data2 (the second channel).
void InterpolateBlock(int taps, const float* table, float* dest, float* dest2, const float* data2,
                      int n, InterpState& s, float scale);
// The 24-tap interpolator's n outputs as the even values of 2n in dest (and
// dest2), the odd ones 0.
void InterpolatePairs(const float* table, float* dest, float* dest2, const float* data2, int n,
                      InterpState& s);
void InterpolateRamp(int taps, const float* table, float* dest, int n, InterpState& s, float gain,
                     float gainStep, int stride);

// The decimator's seven sections (chain A: 0, 2, 4, 6; chain B: 1, 3, 5) over one
// block; coef, out and the two previous chain inputs as Downsampler2Flt keeps them.
void AllPassBlock(float* dest, const float* source, int n, bool decimate, const float* coef,
                  float* out, float& prevA, float& prevB);

// A decimator's state as Downsampler2Flt keeps it.
struct AllPassLanes {
  const float* Coef;
  float* Out;
  float* PrevA;
  float* PrevB;
};

// Up to eight decimators side by side over n frames, one a lane: lane l reads
// frame i's even and odd inputs at work[l][2i] and [2i + 1] and keeps its state
// in dec[l]; bit flushShift + l of flush[i] flushes its chain A before frame i
// (flush[n]: after the last). Frame i of lane l goes to soa[8 i + l] (8 n
// floats); every lane gets what its decimator's DownsampleBlock
// and PhaseBlock give it.
void DecimateLanes(int lanes, int n, const float* const* work, const AllPassLanes* dec,
                   const uint16_t* flush, int flushShift, float* soa);
// Lane l of soa (as above) to out[l][0 .. n - 1], for l < lanes.
void SplitLanes(int lanes, int n, const float* soa, float* const* out);

}  // namespace quor::avx2
