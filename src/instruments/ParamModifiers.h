// The stored form of a sampler channel's six parameter modifiers (0 attack,
// 1 decay, 2 sustain, 3 release, 4 cutoff, 5 resonance): chunk "pmdf".
#pragma once
#include <array>
#include <cstdint>

namespace quor {

class TStream;

constexpr int kParamModifierCount = 6;
using TParamModifiers = std::array<double, kParamModifierCount>;

// Appends "pmdf": the tag "Quor", then the index (int32) and the value
// (float32) of each modifier that is not 0.0. Nothing when all are 0.0.
void WriteParamModifiers(const TParamModifiers& modifiers, TStream& stream);

}  // namespace quor
