// Plug-in hosting costs: ProcessReplacing of Debian's MaFreeverb and Kars
// through TVstPlugIn against calling the plug-in's own function (256 frames),
// and the host callback's audio-thread answers (audioMasterGetTime,
// audioMasterAutomate) from one thread and from two at once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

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

// range(0): 0 MaFreeverb, 1 Kars
void BM_ProcessDirect(benchmark::State& state) {
  TSetup& s = Setup();
  TVstPlugIn* p = Pick(int(state.range(0)));
  AEffect* e = p->Effect();
  int block = 0;
  for (auto _ : state) {
    if (state.range(0) == 1 && block++ % 64 == 0) s.NoteOn();
    e->processReplacing(e, s.In, s.Out, Frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * Frames);
}
BENCHMARK(BM_ProcessDirect)->Arg(0)->Arg(1);

void BM_ProcessWrapped(benchmark::State& state) {
  TSetup& s = Setup();
  TVstPlugIn* p = Pick(int(state.range(0)));
  int block = 0;
  for (auto _ : state) {
    if (state.range(0) == 1 && block++ % 64 == 0) s.NoteOn();
    p->ProcessReplacing(s.In, s.Out, Frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * Frames);
}
BENCHMARK(BM_ProcessWrapped)->Arg(0)->Arg(1);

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
