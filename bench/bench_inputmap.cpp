// The input mapper on the audio thread: one message through the thru handler
// and through MapEvent, with 1,000 and 10,000 entries, found and not found.
// Goal: under 200 ns per message with 1,000 entries, at most twice that with
// 10,000.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "engine/AudioGraph.h"
#include "engine/InputMapper.h"
#include "engine/MidiMessage.h"

namespace quor {
namespace {

class TSinkNode : public TChannelNode {
 public:
  explicit TSinkNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) { InstanceGuid.Bytes[0] = 1; }
  TNodeKind Kind() const override { return TNodeKind::Sampler; }
  void AcceptMidi(const uint8_t* bytes, int32_t) override { Sink.store(bytes[1], std::memory_order_relaxed); }
  std::atomic<int32_t> Sink{0};
};

struct TSetup {
  explicit TSetup(int32_t entries) : graph(nullptr, [] {
    TGraphDevice d;
    d.SampleRate = 48000;
    d.Frames = 64;
    return d;
  }()) {
    graph.AdoptChannelNode(std::make_unique<TSinkNode>(graph), {0});
    TInputMapPage page;
    // Controllers and notes of devices 0-3 on every channel, remapped.
    for (int32_t i = 0; i < entries; ++i) {
      TInputMapEntryRec e{PackInputMapKey(i / 2048 % 4, i / 128 % 16, (i % 2 ? 3 : 1) * 256 + i % 128), {}, 0, 7, 3};
      e.Target.Bytes[0] = 1;
      page.Entries.push_back(e);
    }
    mapper = std::make_unique<TInputMapper>(graph, 8);
    mapper->Fill(&page);
    mapper->Bind();
  }
  TQuorAudioGraph graph;
  std::unique_ptr<TInputMapper> mapper;
};

// Found: note-on of key 2 on channel 0 of device 0; not found: device 7.
void BM_ThruHandler(benchmark::State& state) {
  TSetup s(static_cast<int32_t>(state.range(0)));
  const int32_t device = state.range(1) ? 0 : 7;
  const int32_t message = 0x640090 | 2 << 8;
  for (auto _ : state) InputMapperThruHandler(reinterpret_cast<intptr_t>(s.mapper.get()), device, message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThruHandler)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"entries", "found"});

void BM_MapEvent(benchmark::State& state) {
  TSetup s(static_cast<int32_t>(state.range(0)));
  const int32_t device = state.range(1) ? 0 : 7;
  TMappedEvent out;
  for (auto _ : state) {
    s.mapper->MapEvent(device, 0x640090 | 2 << 8, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapEvent)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"entries", "found"});

}  // namespace
}  // namespace quor
