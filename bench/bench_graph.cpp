// The audio callback of the graph: one buffer through instrument nodes,
// their buses, sends into two global buses and the meters. The times are
// also given as counters in percent of the buffer's period (mean, 99th
// percentile, maximum).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/Folders.h"
#include "engine/AudioGraph.h"
#include "engine/MidiMessage.h"
#include "engine/SamplerNodes.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SynthArticulation.h"
#include "instruments/PlugInIds.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
// Measures what one call of Process on a TQuorAudioGraph costs for four mixer layouts. RunGraph
// makes the device and the graph, has a builder fill a TDef with groups, channels and buses, and
// the builder ends by handing the finished definition to BuildFromMixerDef. Sampler layouts then
// get held notes, and the loop renders buffer after buffer into two outputs. The sampler module
// must be running before its nodes are built and until they are released.
constexpr int32_t kRate = 48000;

class TDef : public TMixerDefBase {
 public:
  // The groups hold plain pointers to channels that Channels owns. Members of this class are
  // destroyed before those of the base, so the groups are emptied here while their channels still
  // exist.
  ~TDef() override { Groups.Clear(); }
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
  std::vector<std::unique_ptr<Tpchanctrl>> Channels;
};

// The first call copies the two plug-ins into a temporary folder named after the process and scans
// that; later calls only search the catalogue. A plug-in missing from /usr/lib/vst makes copy_file
// throw, and a name missing from the catalogue gives an empty GUID.
TGuid CatalogueGuid(const std::string& name) {
  static bool scanned = false;
  static fs::path root;
  if (!scanned) {
    root = fs::temp_directory_path() / ("quor-bench-graph-" + std::to_string(getpid()));
    fs::create_directories(root);
    for (const char* p : {"Kars-vst", "3BandEQ-vst"})
      fs::copy_file(std::string("/usr/lib/vst/") + p + ".so", root / (std::string(p) + ".so"),
                    fs::copy_options::overwrite_existing);
    UpdatePluginFolders({root.string()}, root / "catalogue.xml");
    scanned = true;
  }
  QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
  for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
    if (dll.attribute("name").toStdString() == name) return PluginNodeGuid(dll);
  return {};
}

// 16 instrument groups of one channel each, every group bus sending to two
// global buses; effects on every bus when asked.
void BuildSetup(TQuorAudioGraph& graph, TDef& def, bool effects) {
  const TGuid kars = CatalogueGuid("Kars-vst"), eq = CatalogueGuid("3BandEQ-vst");
  // These GUIDs link the buses to the sends: a send names its bus by the same value in the second
  // field of its header.
  TGuid busGuid[2] = {MakePlugInPortGuid("reverb"), MakePlugInPortGuid("chorus")};
  for (int b = 0; b < 2; ++b) {
    auto buf = std::make_unique<TMixBuf>();
    buf->Guid = busGuid[b];
    if (effects) {
      auto e = std::make_unique<TEffect>();
      e->Header.ClassGuid = eq;
      buf->Effects.Add(std::move(e));
    }
    def.MixBuffers.Add(std::move(buf));
  }
  for (int g = 0; g < 16; ++g) {
    TPortRec rec = MakePortRec(kars);
    auto group = std::make_unique<Tmxgrp>(&rec);
    group->SetBufferCount(1);
    auto c = std::make_unique<Tpchanctrl>(g * 16);
    // The group gets a bare pointer and def.Channels takes the ownership in the next line. Channel
    // numbers step by 16 here, so group 3 gets number 48.
    group->Channels.Add(c.get());
    def.Channels.push_back(std::move(c));
    TEffectList& fx = group->Buffers.GetItem(0)->Effects;
    if (effects) {
      auto e = std::make_unique<TEffect>();
      e->Header.ClassGuid = eq;
      fx.Add(std::move(e));
    }
    for (int b = 0; b < 2; ++b) {
      auto e = std::make_unique<TEffect>();
      e->Header = {SendEffectGuid(), busGuid[b]};
      fx.Add(std::move(e));
    }
    def.Groups.Add(std::move(group));
  }
  graph.BuildFromMixerDef(def, false);
}

// Sends from a group bus to the two global buses, made first.
void AddSends(TDef& def, TEffectList& fx) {
  // Buses are made only when the definition has none, so calling this for a second group would
  // reuse them. The sends below take the GUIDs from buses 0 and 1, so both must exist.
  if (def.MixBuffers.Count() == 0)
    for (const char* name : {"reverb", "chorus"}) {
      auto buf = std::make_unique<TMixBuf>();
      buf->Guid = MakePlugInPortGuid(name);
      def.MixBuffers.Add(std::move(buf));
    }
  for (int b = 0; b < 2; ++b) {
    auto e = std::make_unique<TEffect>();
    e->Header = {SendEffectGuid(), def.MixBuffers.GetItem(b)->Guid};
    fx.Add(std::move(e));
  }
}

// 16 sampler channels in one group of the built-in port with its bus, which
// sends to two global buses.
void BuildSamplerSetup(TQuorAudioGraph& graph, TDef& def) {
  TPortRec rec = InitDefaultPortRec();
  auto group = std::make_unique<Tmxgrp>(&rec);
  group->SetBufferCount(1);
  for (int c = 0; c < 16; ++c) {
    auto ch = std::make_unique<Tpchanctrl>(c);
    group->Channels.Add(ch.get());
    def.Channels.push_back(std::move(ch));
  }
  AddSends(def, group->Buffers.GetItem(0)->Effects);
  def.Groups.Add(std::move(group));
  graph.BuildFromMixerDef(def, false);
}

// Held notes of a looped organ on every channel: one each (16 notes
// sounding through the sends and meters; counter "voices") or eight (the
// sampler's 128 voices).
void HoldVoices(TQuorAudioGraph& graph, int perChannel) {
  TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string());
  uint32_t key = 19;
  // Without the collection or the instrument no note is started, yet the benchmark still runs; the
  // "voices" counter tells such a run from a full one.
  if (!gm || !ActivateInstrument(gm, 19, key, true)) return;
  for (int c = 0; c < 16; ++c) {
    // The cast holds only for a graph from BuildSamplerSetup, whose 16 channels sit on the
    // built-in port.
    auto* node = static_cast<TDefSampNode*>(graph.PChannel(c).Node);
    node->Instrument.ShortMessage(0x13C0);  // program 19
    // The note goes in the second byte: k = 1 gives 48 + 5 = 53 (0x35), so the message is
    // 0x643590, a note-on at velocity 100. Eight notes span 48 to 83.
    for (int k = 0; k < perChannel; ++k) node->Instrument.ShortMessage(uint32_t(0x640090 | (48 + 5 * k) << 8));
  }
}

enum class TSetup { Instruments, InstrumentsWithEffects, Samplers, SamplersWithVoices };

void RunGraph(benchmark::State& state, TSetup setup) {
  const int32_t frames = int32_t(state.range(0));
  TGraphDevice device;
  device.SampleRate = kRate;
  device.Frames = frames;
  device.OutputNames = {"1", "2"};
  TQuorAudioGraph graph(nullptr, device);
  graph.ShowMessage = [](const std::string&) {};
  TDef def;
  const bool samplers = setup == TSetup::Samplers || setup == TSetup::SamplersWithVoices;
  if (samplers) {
    StartSamplerModule();
    BuildSamplerSetup(graph, def);
    HoldVoices(graph, setup == TSetup::SamplersWithVoices ? 8 : 1);
  } else {
    BuildSetup(graph, def, setup == TSetup::InstrumentsWithEffects);
  }
  std::vector<float*> bufs;
  // aligned_alloc wants a size that is a multiple of the alignment; 64 frames give 256 bytes, and
  // any frame count divisible by 4 fits. The memory is released with std::free below.
  for (int i = 0; i < 2; ++i) bufs.push_back(static_cast<float*>(std::aligned_alloc(16, size_t(frames) * 4)));
  TPtrArr outs(bufs.begin(), bufs.end());
  std::vector<double> times;
  // Room for 1,048,576 times, so that up to there no reallocation adds to the benchmark's own loop
  // time.
  times.reserve(1 << 20);
  int64_t pos = 0;
  for (auto _ : state) {
    // Clearing lies outside t0 and the reading after Process, so the percentages leave it out,
    // while the library's own time per iteration includes it.
    for (float* b : bufs) std::memset(b, 0, size_t(frames) * 4);
    TAudioTimeInfo t;
    t.SamplePosition = pos;
    const auto t0 = std::chrono::steady_clock::now();
    graph.Process(t, {}, outs);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    pos += frames;
  }
  // 64 frames last 1.333 ms, so a mean of 0.1 ms per call shows as 7.5 percent.
  const double period = double(frames) / kRate;
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double v : times) sum += v;
  state.counters["mean_pct"] = 100.0 * sum / double(times.size()) / period;
  // Reads the sorted times by index: with 1,001 of them, 1000 * 0.99 picks entry 990.
  state.counters["p99_pct"] = 100.0 * times[size_t(double(times.size() - 1) * 0.99)] / period;
  state.counters["max_pct"] = 100.0 * times.back() / period;
  for (float* b : bufs) std::free(b);
  if (samplers) {
    int32_t voices = 0;
    for (int c = 0; c < 16; ++c)
      for (TPlayingNote* n : static_cast<TDefSampNode*>(graph.PChannel(c).Node)->Instrument.Notes())
        voices += n->VoiceCount;
    state.counters["voices"] = voices;
    // The graph itself lives until the function returns, after the module has ended, so its nodes
    // are released by hand first. The voices are counted before that, while the nodes still exist.
    graph.ReleaseNodes();
    EndSamplerModule();
  }
}

void BM_Graph16InstrumentsSendsMeters(benchmark::State& state) { RunGraph(state, TSetup::Instruments); }
void BM_Graph16InstrumentsEffectPerBus(benchmark::State& state) { RunGraph(state, TSetup::InstrumentsWithEffects); }
void BM_Graph16SamplerChannelsSendsMeters(benchmark::State& state) { RunGraph(state, TSetup::Samplers); }
void BM_Graph16SamplerChannels128Voices(benchmark::State& state) { RunGraph(state, TSetup::SamplersWithVoices); }

// The argument is the frames per buffer, so the period runs from 1.33 ms at 64 to 10.67 ms at 512.
BENCHMARK(BM_Graph16InstrumentsSendsMeters)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_Graph16InstrumentsEffectPerBus)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_Graph16SamplerChannelsSendsMeters)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_Graph16SamplerChannels128Voices)->Arg(64)->Arg(128)->Arg(256)->Arg(512);

}  // namespace
}  // namespace quor
