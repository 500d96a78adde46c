// Resampler cost per output frame of one channel, on each path and with a level
// crossfade, for the SSE2 and the scalar loops. items_per_second counts frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instruments/ResamplerFlt.h"

namespace quor {
namespace {

constexpr int Frames = 256;     // one audio block
constexpr int FadeFrames = 64;  // a block that is one whole crossfade
constexpr int32_t Octave = 65536;

const MipMapFlt& Sample() {
  static std::unique_ptr<MipMapFlt> s = [] {
    auto m = std::make_unique<MipMapFlt>();
    const int32_t len = 1 << 20;
    m->Init(len, InterpPack::GuardBefore, InterpPack::GuardAfter, 3);
    std::vector<float> x(len);
    for (int32_t i = 0; i < len; ++i) x[i] = float(std::sin(0.05 * i) * 0.5 + std::sin(0.31 * i) * 0.3);
    m->FillSample(x.data(), len);
    return m;
  }();
  return *s;
}

// range(0): pitch in thousandths of an octave; range(1): 1 = every block of 64
// frames is a crossfade from the pitch an octave away (an octave up for 2.9);
// range(2): 1 = scalar loops.
void BM_Resampler(benchmark::State& state) {
  int32_t pitch = int32_t(std::lround(state.range(0) / 1000.0 * Octave));
  bool fade = state.range(1) != 0;
  TResamplerFlt r;
  r.SetDspCode(state.range(2) ? DspCode::Scalar : DspCode::Vector);
  MipMapFlt& sample = const_cast<MipMapFlt&>(Sample());
  r.SetSample(&sample, pitch);
  const int frames = fade ? FadeFrames : Frames;
  const int32_t other = pitch + (pitch >= 2 * Octave ? -Octave : Octave);
  std::vector<float> out(frames);
  const int64_t start = int64_t{1000} << 32;
  const int64_t wrap = int64_t{sample.SampleLength() - 40000} << 32;
  r.SetPlayPos(start);
  bool flip = false;
  for (auto _ : state) {
    if (fade) {
      flip = !flip;
      r.SetPitch(flip ? other : pitch);  // each block fades between the two
    }
    r.InterpolateBlock(out.data(), nullptr, frames);
    benchmark::DoNotOptimize(out.data());
    if (r.PlayPos() > wrap) r.SetPlayPos(start);
  }
  state.SetItemsProcessed(state.iterations() * frames);
  static const char* const labels[2][2] = {{"oversampled", "oversampled, fading"},
                                           {"24-tap", "24-tap, fading"}};
  state.SetLabel(labels[pitch < 0][fade]);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int code : {0, 1})
    for (int fade : {0, 1})
      for (int pitch : {-1000, -500, 0, 500, 1000, 2900}) b->Args({pitch, fade, code});
}
BENCHMARK(BM_Resampler)->Apply(Args);

}  // namespace
}  // namespace quor
