// Writes the metronome's two click files: "MetroDown.wav" (the first beat of
// a bar, higher) and "MetroUp.wav", mono 16-bit PCM at 48 kHz, each a 30 ms
// sine burst with a fast exponential decay.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numbers>
#include <vector>

#include "audiofiles/WaveStreams.h"

namespace {

std::vector<float> Burst(double hz) {
  constexpr int kRate = 48000;
  constexpr int kFrames = kRate * 30 / 1000;
  std::vector<float> s(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = double(i) / kRate;
    const double attack = std::min(1.0, i / 48.0);  // 1 ms, so the onset does not click
    s[static_cast<size_t>(i)] =
        static_cast<float>(0.8 * attack * std::exp(-t / 0.006) * std::sin(2 * std::numbers::pi * hz * t));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_clicks <program folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    const std::vector<float> down = Burst(1760), up = Burst(1320);
    quor::SaveFloatAsWave(dir / "MetroDown.wav", down.data(), 48000, 1, 16, static_cast<int64_t>(down.size()));
    quor::SaveFloatAsWave(dir / "MetroUp.wav", up.data(), 48000, 1, 16, static_cast<int64_t>(up.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_clicks: %s\n", e.what());
    return 1;
  }
  return 0;
}
