// The two polyphase interpolators of the sample player (24 taps at the output rate,
// 12 taps at twice the output rate), 64 phases each with a linear blend between
// neighbouring phases. One shared instance (TheInterpPack) is built at program
// start; its tables are read-only afterwards, so every voice reads them freely.
#pragma once
#include <cstdint>
#include <memory>

namespace quor {

// Where a voice reads: 32.32 fixed-point position and step in level frames.
struct InterpState {
  int64_t Position = 0;  // signed frame index << 32 | unsigned fraction
  int64_t Step = 0;
  const float* Data = nullptr;  // first real frame of the level being read
  int32_t LevelLength = 0;
  int32_t Level = 0;
  bool Oversampling = true;

  int32_t Frame() const { return static_cast<int32_t>(Position >> 32); }
  uint32_t Fraction() const { return static_cast<uint32_t>(Position); }
  void Advance() {
    Position = static_cast<int64_t>(static_cast<uint64_t>(Position) + static_cast<uint64_t>(Step));
  }
};

// Which loops run: Vector picks AVX2 with FMA where the CPU has them, else SSE2;
// Avx2 falls back to SSE2 on a CPU without it. The scalar loops stay beside the
// vector ones: tests compare them and benchmarks run both.
enum class DspCode { Vector, Scalar, Sse2, Avx2 };

bool CpuHasAvx2Fma();
// The loops that will run for a requested code on this CPU: Scalar, Sse2 or Avx2.
DspCode ResolveDspCode(DspCode code);

class InterpPack {
 public:
  static constexpr int Phases = 64;
  static constexpr int TapsNorm = 24;
  static constexpr int TapsOvr = 12;
  static constexpr int GuardBefore = 12;  // half the longer kernel
  static constexpr int GuardAfter = 12;

  InterpPack();
  ~InterpPack();
  InterpPack(const InterpPack&) = delete;
  InterpPack& operator=(const InterpPack&) = delete;

  float Interpolate24(const InterpState& s) const;
  float Interpolate12(const InterpState& s) const;

  // n outputs from the state's position, advancing it by the step after each.
  void InterpolateBlockNorm(float* dest, int n, InterpState& s, DspCode code = DspCode::Vector) const;
  // The same at twice the rate; every output is halved for the 2x decimator.
  void InterpolateBlockOvr(float* dest, int n, InterpState& s, DspCode code = DspCode::Vector) const;
  // Both channels of a stereo sample: dest from the state's data, dest2 from
  // data2 (the second channel's level), read at the same positions. Each channel
  // gets what the calls above would give it.
  void InterpolateStereoNorm(float* dest, float* dest2, const float* data2, int n, InterpState& s,
                             DspCode code = DspCode::Vector) const;
  void InterpolateStereoOvr(float* dest, float* dest2, const float* data2, int n, InterpState& s,
                            DspCode code = DspCode::Vector) const;
  // InterpolateBlockNorm's (or InterpolateStereoNorm's) n outputs as the even
  // values of 2n, the odd ones 0: a decimator's inputs that give what its
  // PhaseBlock gives of the outputs.
  void InterpolatePairsNorm(float* dest, float* dest2, const float* data2, int n, InterpState& s,
                            DspCode code = DspCode::Vector) const;
  // Add outputs times a gain that changes by gainStep per output to
  // dest[0], dest[stride], ...
  void InterpRampNorm(float* dest, int n, InterpState& s, float gain, float gainStep, int stride,
                      DspCode code = DspCode::Vector) const;
  void InterpRampOvr(float* dest, int n, InterpState& s, float gain, float gainStep, int stride,
                     DspCode code = DspCode::Vector) const;

  // Phase p's coefficient row; its difference row follows it (taps floats each).
  const float* RowNorm(int p) const { return FNorm + p * 2 * TapsNorm; }
  const float* RowOvr(int p) const { return FOvr + p * 2 * TapsOvr; }

 private:
  struct FreeAligned {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], FreeAligned> FBlock;  // all tables, 64-byte aligned
  float* FNorm = nullptr;
  float* FOvr = nullptr;
  float* FOvr8 = nullptr;  // FOvr's rows laid out for eight-lane loops
};

const InterpPack& TheInterpPack();

}  // namespace quor
