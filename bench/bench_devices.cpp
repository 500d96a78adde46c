// The device manager's work per buffer on the stepped null driver: 16
// inputs and 16 outputs converted both ways around an empty process
// routine. Goal: under 2 us at 64 frames, growing at most linearly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "engine/AsioManager.h"
#include "platform/audio/NullAudio.h"

namespace quor {
namespace {

void Nothing(void*, TAudioTimeInfo&, const TPtrArr&, const TPtrArr&) {}

void BM_ProcessBuffers16x16(benchmark::State& state) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
  TAsioManager m;
  m.Init();
  TActiveChannelArr channels;
  for (int32_t c = 0; c < 16; ++c) channels.push_back(c);
  m.SetSelectedInputs(channels);
  m.SetSelectedOutputs(channels);
  // OpenDriver and CreateBuffers, not SelectDriver: nothing is stored.
  if (!m.OpenDriver(0)) {
    state.SkipWithError("no null driver");
    return;
  }
  auto* null = dynamic_cast<TNullAudioDriver*>(m.Driver());
  // The preferred size is 256; the benchmark sets its own.
  m.DisposeBuffers();
  const int32_t frames = static_cast<int32_t>(state.range(0));
  null->SetPreferredFrames(frames);
  m.CreateBuffers();
  m.SetProcessCallback(&Nothing, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) null->Step(1);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations() * frames * 32);
  // Nanoseconds, as the name says (a rate counter would hold seconds).
  state.counters["ns/sample"] = ns / (static_cast<double>(state.iterations()) * frames * 32);
  m.Close();
  unsetenv("QUOR_AUDIO_DRIVERS");
}
BENCHMARK(BM_ProcessBuffers16x16)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace
}  // namespace quor
