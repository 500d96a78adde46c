// The mixer definition: writing and reading a large mixer map, and
// repacking channel ids over many ports.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/MixerMap.h"
#include "engine/QuorAudioPath.h"
#include "platform/Streams.h"

namespace quor {
namespace {

// Both notifications do nothing, so a definition can be filled, written and loaded here without an
// editor or plug-in to answer to.
class TBenchDef : public TMixerDefBase {
 public:
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
};

constexpr int kGroups = 128;
constexpr int kGroupChannels = 16;

// The list owns the channels, with ids running from 0 to count - 1 without gaps. Groups get only
// raw pointers to them, so the list has to outlive any definition filled from it.
std::unique_ptr<TAppChanCtrlListPChanAccess> Channels(int count) {
  auto list = std::make_unique<TAppChanCtrlListPChanAccess>();
  for (int32_t id = 0; id < count; ++id) list->Put(id, std::make_unique<Tpchanctrl>(id));
  return list;
}

// 128 sampler groups of 16 channels, two effects on each channel.
void FillLargeDef(TBenchDef& def, TAppChanCtrlListPChanAccess& channels) {
  for (int g = 0; g < kGroups; ++g) {
    auto group = std::make_unique<Tmxgrp>();
    for (int i = 0; i < kGroupChannels; ++i) {
      Tpchanctrl* c = nullptr;
      // The result is not checked, so the caller must supply kGroups * kGroupChannels channels:
      // the last id asked for is 127 * 16 + 15 = 2047 of 2048.
      channels.TryGet(g * kGroupChannels + i, c);
      for (int e = 0; e < 2; ++e) {
        auto fx = std::make_unique<TEffect>();
        fx->Header.ClassGuid = NewGuid();
        fx->Index = e;
        c->Effects.Add(std::move(fx));
      }
      group->Channels.Add(c);
      // Taken before the move below, the pointer stays good, since moving the unique_ptr leaves
      // the group at its address.
      c->Group = group.get();
    }
    def.Groups.Add(std::move(group));
  }
}

void BM_WriteMixerMap(benchmark::State& state) {
  auto channels = Channels(kGroups * kGroupChannels);
  TBenchDef def;
  FillLargeDef(def, *channels);
  size_t bytes = 0;
  for (auto _ : state) {
    // A new stream on each pass keeps the byte count to one map instead of a growing total.
    TMemoryStream s;
    std::unique_ptr<TMixerTmpSettings> settings;
    WriteMixerMap(s, def, settings, nullptr);
    bytes = static_cast<size_t>(s.Size());
    benchmark::DoNotOptimize(s.Memory());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  def.Groups.Clear();
}
BENCHMARK(BM_WriteMixerMap)->Unit(benchmark::kMillisecond);

void BM_LoadMixerMap(benchmark::State& state) {
  std::vector<uint8_t> map;
  {
    auto channels = Channels(kGroups * kGroupChannels);
    TBenchDef def;
    FillLargeDef(def, *channels);
    TMemoryStream s;
    std::unique_ptr<TMixerTmpSettings> settings;
    WriteMixerMap(s, def, settings, nullptr);
    // The bytes outlive the stream and this block, so every timed load reads the same input.
    map = s.TakeBytes();
    def.Groups.Clear();
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each load starts from fresh channels and an empty definition; building them, and tearing
    // them down below, stays off the clock.
    auto channels = Channels(kGroups * kGroupChannels);
    auto def = std::make_unique<TBenchDef>();
    state.ResumeTiming();
    bool ok = LoadMixerMap({}, map.data(), map.size(), {}, *channels, *def);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    // The definition goes before the channels its groups may point to.
    def.reset();
    channels.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadMixerMap)->Unit(benchmark::kMillisecond);

// Every channel misplaced: the channels of 16 ports lie scattered over all
// blocks, each port in every block.
void BM_FixPChannels(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<uint8_t> map;
  {
    auto channels = Channels(count);
    TBenchDef def;
    std::vector<Tmxgrp*> ports;
    for (int p = 0; p < 16; ++p) {
      TPortRec port = MakePortRec(MakeMidiDevicePortGuid("Port " + std::to_string(p), 0));
      port.ChannelGroups = 256;
      ports.push_back(def.Groups.GetItem(def.Groups.Add(std::make_unique<Tmxgrp>(&port))));
    }
    for (int32_t id = 0; id < count; ++id) {
      Tpchanctrl* c = nullptr;
      channels->TryGet(id, c);
      // Each block of 16 ids is shifted one port from the block before: ids 0 to 15 go to ports 0
      // to 15, id 16 to port (1 + 16) % 16 = 1 and id 31 to port 0.
      Tmxgrp* g = ports[static_cast<size_t>((id / 16 + id) % 16)];
      g->Channels.Add(c);
      c->Group = g;
    }
    TMemoryStream s;
    std::unique_ptr<TMixerTmpSettings> settings;
    WriteMixerMap(s, def, settings, nullptr);
    map = s.TakeBytes();
    def.Groups.Clear();
  }
  size_t renumbered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto channels = Channels(count);
    // The misplaced map is read in again for each pass, untimed, so that FixPChannels does not
    // meet ids it has already repacked.
    auto def = std::make_unique<TMixerDef>(*channels, map.data(), map.size(), std::filesystem::path(),
                                           TMixerDefServices{});
    TChannelRenumbering pairs;
    state.ResumeTiming();
    bool work = def->FixPChannels(*channels, pairs);
    benchmark::DoNotOptimize(work);
    state.PauseTiming();
    renumbered = pairs.size();
    def.reset();
    channels.reset();
    state.ResumeTiming();
  }
  state.counters["renumbered"] = static_cast<double>(renumbered);
}
// Over 16 ports this gives 16 and 256 channels a port.
BENCHMARK(BM_FixPChannels)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quor
