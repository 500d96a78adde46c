// The voice filter: a resonant low-pass biquad in direct form I, one state
// per channel, coefficients recomputed only when the cutoff moves.
#pragma once
#include <cstdint>

#include "instruments/InterpolatePack.h"

namespace quor {

struct TVoiceFilter {
  float Cutoff = 0;  // note number
  double b0 = 0, b1 = 0, b2 = 0, c1 = 0, c2 = 0;
  // Last two inputs and outputs of the left [0] and right [1] channel.
  float x1[2]{}, x2[2]{}, y1[2]{}, y2[2]{};
};

// Coefficients for cutoff (note number) and Q at the engine rate (ratePitch:
// the note number whose frequency is the sample rate); state cleared.
void VoiceFilterInit(TVoiceFilter& filter, double cutoff, double q, double ratePitch);
// New coefficients, state kept.
void VoiceFilterSetCutoff(TVoiceFilter& filter, double cutoff, double q, double ratePitch);
// Filters n frames in place; right may be null. Vector code is the FMA loop
// where the CPU has it (Sse2 runs the scalar loop: it has no vector one).
void VoiceFilterProcess(TVoiceFilter& filter, float* left, float* right, int32_t n,
                        DspCode code = DspCode::Vector);

// Eight channels side by side, frame i of lane l at soa[8 i + l]: lanes
// with filters[l] set are filtered in place by that filter's channel
// channels[l], each as VoiceFilterProcess's vector loop would; the
// others stay as they are. Only where the CPU has AVX2 and FMA.
void VoiceFilterLanes(TVoiceFilter* const* filters, const int* channels, float* soa, int32_t n);

}  // namespace quor
