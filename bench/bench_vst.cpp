// Plug-in hosting costs: ProcessReplacing of Debian's MaFreeverb and Kars
// through TVstPlugIn against calling the plug-in's own function (256 frames,
// the two in turn within one case),
// and the host callback's audio-thread answers (audioMasterGetTime,
// audioMasterAutomate) from one thread and from two at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchStats.h"
#include "instruments/PlugShellImpl.h"

namespace quor {
namespace {

using namespace vst2;

constexpr int Frames = 256;

struct TSetup {
  VstTimeInfo Time{};
  TVstHost Host{&Time, 44100.0f};
  TVstPlugIn* Reverb = Open("/usr/lib/vst/MaFreeverb-vst.so");
  TVstPlugIn* Synth = Open("/usr/lib/vst/Kars-vst.so");
  std::vector<float> L = std::vector<float>(Frames), R = L, OutL = L, OutR = L;
  float* In[2] = {L.data(), R.data()};
  float* Out[2] = {OutL.data(), OutR.data()};

  TSetup() {
    for (int i = 0; i < Frames; ++i) L[i] = R[i] = float(0.5 * std::sin(0.06 * i));
    Synth->OnParameterChanged = [](int32_t, int32_t, float) {};
  }
  TVstPlugIn* Open(const char* file) {
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName(file);
    TVstPlugIn* raw = Host.AddPlugIn(std::move(p));
    raw->SetActive(true);
    return raw;
  }
  void NoteOn() {
    VstMidiEvent on{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 48, 100, 0}, 0, 0, 0, 0};
    VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&on), nullptr}};
    Synth->ProcessEvents(&events);
  }
};

TSetup& Setup() {
  static TSetup s;
  return s;
}

TVstPlugIn* Pick(int which) { return which == 0 ? Setup().Reverb : Setup().Synth; }

// range(0): 0 MaFreeverb, 1 Kars. Each iteration processes one block by
// calling the plug-in's own function and one through TVstPlugIn, in
// alternating order, so that a change of the machine's load reaches both
// alike; `overhead_us` is the median wrapped block less the median direct
// one, `ratio` the one over the other.
void BM_ProcessDirectAndWrapped(benchmark::State& state) {
  TSetup& s = Setup();
  TVstPlugIn* p = Pick(int(state.range(0)));
  AEffect* e = p->Effect();
  std::vector<double> directUs, wrappedUs;
  auto direct = [&] {
    directUs.push_back(bench::Micros([&] { e->processReplacing(e, s.In, s.Out, Frames); }));
    benchmark::ClobberMemory();
  };
  auto wrapped = [&] {
    wrappedUs.push_back(bench::Micros([&] { p->ProcessReplacing(s.In, s.Out, Frames); }));
    benchmark::ClobberMemory();
  };
  int pair = 0;
  for (auto _ : state) {
    if (state.range(0) == 1 && pair % 32 == 0) s.NoteOn();
    if (pair++ % 2 == 0) {
      direct();
      wrapped();
    } else {
      wrapped();
      direct();
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * Frames);
  auto median = [](std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0.0 : us[us.size() / 2];
  };
  const double d = median(directUs), w = median(wrappedUs);
  state.counters["p50_direct_us"] = d;
  state.counters["p50_wrapped_us"] = w;
  state.counters["overhead_us"] = w - d;
  state.counters["ratio"] = d > 0 ? w / d : 0.0;
}
BENCHMARK(BM_ProcessDirectAndWrapped)->Arg(0)->Arg(1);

void BM_CallbackGetTime(benchmark::State& state) {
  AEffect* e = Setup().Synth->Effect();
  for (auto _ : state) benchmark::DoNotOptimize(VstHostCallback(e, audioMasterGetTime, 0, 0, nullptr, 0));
}
BENCHMARK(BM_CallbackGetTime)->Threads(1)->Threads(2);

void BM_CallbackAutomate(benchmark::State& state) {
  AEffect* e = Setup().Synth->Effect();
  for (auto _ : state) benchmark::DoNotOptimize(VstHostCallback(e, audioMasterAutomate, 1, 0, nullptr, 0.5f));
}
BENCHMARK(BM_CallbackAutomate)->Threads(1)->Threads(2);

}  // namespace
}  // namespace quor
