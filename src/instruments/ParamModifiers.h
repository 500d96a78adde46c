// The stored form of a sampler channel's six parameter modifiers (0 attack,
// 1 decay, 2 sustain, 3 release, 4 cutoff, 5 resonance): chunk "pmdf".
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quor {

class TStream;

constexpr int kParamModifierCount = 6;
using TParamModifiers = std::array<double, kParamModifierCount>;

// Appends "pmdf": the tag "Quor", then the index (int32) and the value
// (float32) of each modifier that is not 0.0. Nothing when all are 0.0.
void WriteParamModifiers(const TParamModifiers& modifiers, TStream& stream);

// The pairs of a "pmdf" body, for a channel's SetParamModifiers: false (no
// pairs) unless the body is longer than 4 bytes and begins with "Quor".
// Whole pairs only; a short tail is ignored.
bool ReadParamModifiers(std::span<const uint8_t> body, std::vector<std::pair<int32_t, float>>& pairs);

}  // namespace quor
