// Resampler cost per output frame of one channel, on each path and with a level
// crossfade, for the vector loops (the best this CPU has, and SSE2 alone) and the
// scalar ones, for mono and stereo samples. items_per_second counts output frames
// per channel (frames x channels).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "instruments/ResamplerFlt.h"

namespace quor {
namespace {

constexpr int Frames = 256;     // one audio block
constexpr int FadeFrames = 64;  // a block that is one whole crossfade
constexpr int32_t Octave = 65536;

std::unique_ptr<MipMapFlt> Channel(double f) {
  auto m = std::make_unique<MipMapFlt>();
  const int32_t len = 1 << 20;
  m->Init(len, InterpPack::GuardBefore, InterpPack::GuardAfter, 3);
  std::vector<float> x(len);
  for (int32_t i = 0; i < len; ++i) x[i] = float(std::sin(f * i) * 0.5 + std::sin(0.31 * i) * 0.3);
  m->FillSample(x.data(), len);
  return m;
}

MipMapFlt& Sample(int channels) {
  static std::unique_ptr<MipMapFlt> mono = Channel(0.05), stereo = [] {
    auto m = Channel(0.05);
    m->Right = Channel(0.07);
    return m;
  }();
  return channels == 2 ? *stereo : *mono;
}

// range(0): pitch in thousandths of an octave; range(1): 1 = every block of 64
// frames is a crossfade from the pitch an octave away (an octave up for 2.9);
// range(2): 0 = vector loops (AVX2 where the CPU has it), 1 = scalar, 2 = SSE2;
// range(3): channels.
void BM_Resampler(benchmark::State& state) {
  int32_t pitch = int32_t(std::lround(state.range(0) / 1000.0 * Octave));
  bool fade = state.range(1) != 0;
  TResamplerFlt r;
  static const DspCode codes[3] = {DspCode::Vector, DspCode::Scalar, DspCode::Sse2};
  const DspCode code = codes[state.range(2)];
  r.SetDspCode(code);
  const int channels = int(state.range(3));
  MipMapFlt& sample = Sample(channels);
  r.SetSample(&sample, pitch);
  const int frames = fade ? FadeFrames : Frames;
  const int32_t other = pitch + (pitch >= 2 * Octave ? -Octave : Octave);
  std::vector<float> out(frames), out2(frames);
  const int64_t start = int64_t{1000} << 32;
  const int64_t wrap = int64_t{sample.SampleLength() - 40000} << 32;
  r.SetPlayPos(start);
  bool flip = false;
  for (auto _ : state) {
    if (fade) {
      flip = !flip;
      r.SetPitch(flip ? other : pitch);  // each block fades between the two
    }
    r.InterpolateBlock(out.data(), out2.data(), frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(out2.data());
    if (r.PlayPos() > wrap) r.SetPlayPos(start);
  }
  state.SetItemsProcessed(state.iterations() * frames * channels);
  static const char* const paths[2][2] = {{"oversampled", "oversampled, fading"},
                                          {"24-tap", "24-tap, fading"}};
  static const char* const loops[3] = {"scalar", "SSE2", "AVX2"};
  state.SetLabel(std::string(paths[pitch < 0][fade]) + ", " +
                 loops[static_cast<int>(ResolveDspCode(code)) - 1] +
                 (channels == 2 ? ", stereo" : ""));
}

void Args(benchmark::internal::Benchmark* b) {
  for (int code : {0, 2, 1})
    for (int fade : {0, 1})
      for (int channels : {1, 2})
        for (int pitch : {-1000, -500, 0, 500, 1000, 2900}) b->Args({pitch, fade, code, channels});
}
BENCHMARK(BM_Resampler)->Apply(Args);

}  // namespace
}  // namespace quor
