// Interpolator loops written once over a vector type V (4 floats with SSE2, 8 with
// AVX2), included by the file of each instruction set. Everything here has
// internal linkage on purpose: each file compiles it for its own target, and a
// shared inline copy could let the linker hand AVX2 code to a CPU without it.
//
// V provides: T (the register type), Width, Set1, Broadcast (from memory),
// Load, LoadU, StoreU, Add, Mul, MulAdd(a, b, c) = a b + c, Sum (all lanes of one
// register), Pair and Finish (Width registers to one register of their sums:
// Pair combines two, Finish the Width / 2 pairs) and Steps
// (made once per block from the step; its Prepare fills an Index for Width
// outputs).
//
// The loops read rows laid out for their width (RowLayout): a phase's taps in
// Chunks registers of coefficients, then as many of differences. Where the width
// does not divide the taps, the last chunk overlaps the one before it and holds
// zeros for the taps that one already covers. Where it does, the layout is the
// pack's own.
#pragma once
#include <cstdint>

#include "instruments/InterpolatePack.h"

namespace quor {
namespace {

constexpr float BlendScale = 1.0f / 67108864.0f;  // 2^-26

// Blend between a fraction's phase and the next (its low 26 bits).
inline float Blend(uint32_t u) {
  return static_cast<float>(static_cast<int32_t>(u & 0x3FFFFFF)) * BlendScale;
}

// Phase row and blend of a position's fraction, rows of `floats` each.
inline const float* Row(const float* table, int floats, uint32_t u, float& f) {
  f = Blend(u);
  return table + (u >> 26) * floats;
}

template <int Taps, int Width>
struct RowLayout {
  static constexpr int Chunks = (Taps + Width - 1) / Width;
  static constexpr int Floats = 2 * Chunks * Width;  // per phase
  // First tap of chunk j.
  static constexpr int Start(int j) { return j * Width < Taps - Width ? j * Width : Taps - Width; }
};

// Rows in the layout for Width from rows of `taps` coefficients and differences.
template <int Taps, int Width>
void BuildChunkedRows(float* dest, const float* rows, int phases) {
  using L = RowLayout<Taps, Width>;
  for (int p = 0; p < phases; ++p, rows += 2 * Taps, dest += L::Floats)
    for (int j = 0; j < L::Chunks; ++j)
      for (int l = 0; l < Width; ++l) {
        int tap = L::Start(j) + l;
        bool fresh = tap >= j * Width;
        dest[j * Width + l] = fresh ? rows[tap] : 0.0f;
        dest[(L::Chunks + j) * Width + l] = fresh ? rows[Taps + tap] : 0.0f;
      }
}

// Where the next outputs read: blend, first frame and offset of the phase row.
template <int Width>
struct Index {
  alignas(32) float F[Width];
  alignas(32) int32_t Frame[Width];
  alignas(32) int32_t Row[Width];
};

// The index of `Width` outputs from `pos` on, one at a time, for rows of `Floats`.
template <int Floats, int Width>
inline void PrepareScalar(Index<Width>& ix, uint64_t pos, uint64_t step) {
  for (int k = 0; k < Width; ++k, pos += step) {
    uint32_t u = static_cast<uint32_t>(pos);
    ix.F[k] = Blend(u);
    ix.Row[k] = static_cast<int32_t>((u >> 26) * Floats);
    ix.Frame[k] = static_cast<int32_t>(static_cast<int64_t>(pos) >> 32);
  }
}

// Partial sums of one output for each of C channels read at the same frame, Width
// lanes: the coefficients are blended once for all. One chain of multiply-adds
// per channel: the outputs around it are independent and keep the units busy.
template <class V, int Taps, int C>
inline void DotLanes(const float* const (&x)[C], int frame, const float* row, typename V::T fv,
                     typename V::T (&acc)[C]) {
  using L = RowLayout<Taps, V::Width>;
  constexpr int W = V::Width;
  for (int j = 0; j < L::Chunks; ++j) {
    typename V::T coef =
        V::MulAdd(fv, V::Load(row + (L::Chunks + j) * W), V::Load(row + j * W));
    for (int c = 0; c < C; ++c) {
      typename V::T xv = V::LoadU(x[c] + frame + L::Start(j));
      acc[c] = j == 0 ? V::Mul(xv, coef) : V::MulAdd(xv, coef, acc[c]);
    }
  }
}

template <class V, int Taps>
inline float OneVector(const float* table, const InterpState& s) {
  float f;
  const float* row = Row(table, RowLayout<Taps, V::Width>::Floats, s.Fraction(), f);
  const float* x[1] = {s.Data - Taps / 2 + 1};
  typename V::T acc[1];
  DotLanes<V, Taps, 1>(x, s.Frame(), row, V::Set1(f), acc);
  return V::Sum(acc[0]);
}

// Width consecutive outputs of each channel from an index made for them; x[c]
// is channel c's data at the first tap of frame 0.
template <class V, int Taps, int C>
inline void OutputsAt(const float* table, const Index<V::Width>& ix, const float* const (&x)[C],
                      typename V::T (&out)[C]) {
  using T = typename V::T;
  constexpr int W = V::Width;
  T pairs[C][W / 2];
  // Unrolled, so the pairs stay in registers and the index is read at fixed offsets.
#pragma GCC unroll 8
  for (int k = 0; k < W; k += 2) {
    T a[C], b[C];
    DotLanes<V, Taps, C>(x, ix.Frame[k], table + ix.Row[k], V::Broadcast(ix.F + k), a);
    DotLanes<V, Taps, C>(x, ix.Frame[k + 1], table + ix.Row[k + 1], V::Broadcast(ix.F + k + 1), b);
    for (int c = 0; c < C; ++c) pairs[c][k / 2] = V::Pair(a[c], b[c]);
  }
  for (int c = 0; c < C; ++c) out[c] = V::Finish(pairs[c]);
}

// Width consecutive outputs of each channel, advancing the state past them.
template <class V, int Taps, int C>
inline void Outputs(const float* table, InterpState& s, const typename V::Steps& steps,
                    const float* const (&data)[C], typename V::T (&out)[C]) {
  constexpr int W = V::Width;
  Index<W> ix;
  steps.template Prepare<RowLayout<Taps, W>::Floats>(ix, static_cast<uint64_t>(s.Position));
  const uint64_t advance = W * static_cast<uint64_t>(s.Step);
  s.Position = static_cast<int64_t>(static_cast<uint64_t>(s.Position) + advance);
  const float* x[C];
  for (int c = 0; c < C; ++c) x[c] = data[c] - Taps / 2 + 1;
  OutputsAt<V, Taps, C>(table, ix, x, out);
}

// n outputs into dest[c] from data[c] for each of C channels, all read at the
// state's positions (with Pairs, as the even values of 2n, the odd ones 0:
// V provides StorePairs then). The index of the next Width outputs is made before the
// outputs of the current ones, so its chain of stores and loads overlaps them.
template <class V, int Taps, int C, bool Pairs = false>
void BlockVector(const float* table, float* const (&dest)[C], const float* const (&data)[C], int n,
                 InterpState& state, float scale) {
  constexpr int W = V::Width;
  // A local copy: the position stays in a register across the stores to dest.
  InterpState s = state;
  int i = 0;
  const typename V::T sv = V::Set1(scale);
  const typename V::Steps steps(s.Step);
  const uint64_t advance = W * static_cast<uint64_t>(s.Step);
  const float* x[C];
  for (int c = 0; c < C; ++c) x[c] = data[c] - Taps / 2 + 1;
  Index<W> ix[2];
  int cur = 0;
  uint64_t pos = static_cast<uint64_t>(s.Position);
  if (n >= W) steps.template Prepare<RowLayout<Taps, W>::Floats>(ix[0], pos);
  for (; i + W <= n; i += W) {
    if (i + 2 * W <= n) steps.template Prepare<RowLayout<Taps, W>::Floats>(ix[cur ^ 1], pos + advance);
    typename V::T out[C];
    OutputsAt<V, Taps, C>(table, ix[cur], x, out);
    pos += advance;
    cur ^= 1;
    for (int c = 0; c < C; ++c) {
      if constexpr (Pairs)
        V::StorePairs(dest[c] + 2 * i, V::Mul(out[c], sv));
      else
        V::StoreU(dest[c] + i, V::Mul(out[c], sv));
    }
  }
  s.Position = static_cast<int64_t>(pos);
  for (; i < n; ++i) {
    InterpState at = s;
    for (int c = 0; c < C; ++c) {
      at.Data = data[c];
      const float v = OneVector<V, Taps>(table, at) * scale;
      if constexpr (Pairs) {
        dest[c][2 * i] = v;
        dest[c][2 * i + 1] = 0.0f;
      } else {
        dest[c][i] = v;
      }
    }
    s.Advance();
  }
  state = s;
}

// One channel, or two read at the same positions when dest2 is set.
template <class V, int Taps, bool Pairs = false>
void BlockChannels(const float* table, float* dest, float* dest2, const float* data2, int n,
                   InterpState& s, float scale) {
  if (dest2) {
    float* const d[2] = {dest, dest2};
    const float* const x[2] = {s.Data, data2};
    BlockVector<V, Taps, 2, Pairs>(table, d, x, n, s, scale);
  } else {
    float* const d[1] = {dest};
    const float* const x[1] = {s.Data};
    BlockVector<V, Taps, 1, Pairs>(table, d, x, n, s, scale);
  }
}

template <class V, int Taps>
void RampVector(const float* table, float* dest, int n, InterpState& s, float gain, float gainStep,
                int stride) {
  using T = typename V::T;
  constexpr int W = V::Width;
  alignas(32) float steps[W], y[W];
  for (int k = 0; k < W; ++k) steps[k] = static_cast<float>(k);
  const T stepv = V::Mul(V::LoadU(steps), V::Set1(gainStep));
  const typename V::Steps positions(s.Step);
  int i = 0;
  for (; i + W <= n; i += W) {
    const float* data[1] = {s.Data};
    T sums[1];
    Outputs<V, Taps, 1>(table, s, positions, data, sums);
    T out = V::Mul(sums[0], V::Add(V::Set1(gain), stepv));
    if (stride == 1) {
      V::StoreU(dest + i, V::Add(V::LoadU(dest + i), out));
    } else {
      V::StoreU(y, out);
      for (int k = 0; k < W; ++k) dest[(i + k) * stride] += y[k];
    }
    gain += W * gainStep;
  }
  for (; i < n; ++i) {
    dest[i * stride] += OneVector<V, Taps>(table, s) * gain;
    gain += gainStep;
    s.Advance();
  }
}

}  // namespace
}  // namespace quor
